/*
 * Maps a product name to its edition's entry, falling back to the desktop edition. Turns an
 * edition's flag template into a script by putting the version in place of its "{}".
 */
#include "main/editions.h"

#include <array>

namespace ordra {

namespace {

struct Row {
  std::string_view product_name;
  EditionInfo info;
};

constexpr std::array<Row, 4> kEditionTable = {{
    {"Ordra Folio", {Edition::Folio, "/folio", "window.__ORDRA_FOLIO__ = '{}';", "Ordra Folio"}},
    {"Ordra Contour",
     {Edition::Contour, "/contour", "window.__ORDRA_CONTOUR__ = '{}';", "Ordra Contour"}},
    {"Ordra Vettle",
     {Edition::Vettle, "/vettle", "window.__ORDRA_VETTLE__ = '{}';", "Ordra Vettle"}},
    {"Ordra Quarry & Vendora",
     {Edition::Quarry, "/quarry", "window.__ORDRA_QUARRY__ = '{}';", "Ordra Quarry & Vendora"}},
}};

constexpr EditionInfo kDesktop{Edition::Desktop, "/start", "window.__ORDRA_DESKTOP__ = '{}';",
                               "Ordra \u00B7 Halvane"};

}  // namespace

const EditionInfo& select_edition(const std::optional<std::string>& product_name) {
  if (product_name) {
    for (const auto& row : kEditionTable) {
      if (row.product_name == *product_name) return row.info;
    }
  }
  // An absent name and any name not in the table both give the desktop entry.
  return kDesktop;
}

std::string edition_flag_script(const EditionInfo& edition, std::string_view version) {
  std::string s(edition.flag_template);
  auto at = s.find("{}");
  // Only the first "{}" is replaced: the template "window.__X__ = '{}';" with version "1.0.0"
  // gives "window.__X__ = '1.0.0';".
  s.replace(at, 2, version);
  return s;
}

}  // namespace ordra
