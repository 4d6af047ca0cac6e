// Text rules of the splitter: STEP string literals and the piece names' file-name form. Texts
// are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ifcsplit {

// The text without its first and its last character.
std::string strip_quotes(std::string_view text);

// The inside of a STEP string literal decoded: "''" becomes "'", and \X2\ ... \X0\ runs of
// four-digit UTF-16 code units become their characters. Other escapes stay as written.
std::string decode_step_string(std::string_view text);

// A piece name made usable inside a file name: letters, digits and '_' stay, everything else
// becomes '-'; '-' trimmed at both ends; at most 40 characters; "part" when nothing is left.
std::string clean_file_name(std::string_view name);

}  // namespace ifcsplit
