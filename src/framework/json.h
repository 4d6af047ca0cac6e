#pragma once

#include <nlohmann/json.hpp>

namespace fw {
// Parsed command bodies.
using Json = nlohmann::json;
// Answers: objects keep their keys in the order they were written.
using OrderedJson = nlohmann::ordered_json;
}  // namespace fw
