#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {
// Parsed command bodies.
using Json = nlohmann::json;
// Answers: objects keep their keys in the order they were written.
using OrderedJson = nlohmann::ordered_json;

// Appends `text` (valid UTF-8) as a JSON string, escaped as the answer writer escapes it; for
// answers written by hand, such as long listings.
void append_json_string(std::string& out, std::string_view text);
}  // namespace fw
