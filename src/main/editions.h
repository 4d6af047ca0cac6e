// The editions of the product family, chosen by the configured product name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordra {

enum class Edition { Folio, Contour, Vettle, Quarry, Desktop };

struct EditionInfo {
  Edition edition;
  std::string_view start_path;
  std::string_view flag_template;  // "{}" stands for the version text
  std::string_view title;
};

// Exact comparison; a missing or unlisted name selects Desktop.
const EditionInfo& select_edition(const std::optional<std::string>& product_name);
std::string edition_flag_script(const EditionInfo& edition, std::string_view version);

}  // namespace ordra
