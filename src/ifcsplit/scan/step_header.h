// The header section of a STEP file: the lines up to the one that ends it with "DATA;".
#pragma once

#include <cstddef>
#include <string>

#include "ifcsplit/scan/input_reader.h"
#include "sys/result.h"

namespace ifcsplit {

inline constexpr std::size_t HEADER_LIMIT = 1048576;

// Reads the header section from the reader's start through the "DATA;" line.
sys::Result<std::string> read_step_header(InputReader& reader);

}  // namespace ifcsplit
