// Piece names: the Name attribute (the third) of a piece's root instance.
#pragma once

#include <string>
#include <string_view>

#include "ifcsplit/scan/step_index.h"
#include "sys/fs.h"

namespace ifcsplit {

inline constexpr std::size_t NAME_READ_LIMIT = 4096;

// The decoded Name of the instance text `bytes`; empty when it is no string literal.
std::string piece_name_of(std::string_view bytes);

// Reads the first 4096 bytes of the root's instance; a failed read gives the empty name.
std::string read_piece_name(const sys::File& input, const EntityRecord& root);

}  // namespace ifcsplit
