// The per-launch call key: 16 random bytes in Z85 (20 characters).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fw {

// Z85 of a byte run whose length is a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);
std::string new_call_key();

}  // namespace fw
