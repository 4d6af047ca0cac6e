// SHA-256 of a file, read in 1 MiB blocks, and its text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sys/fs.h"
#include "sys/result.h"

namespace aiget {

using Sha256 = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal characters, high half of each byte first.
std::string hex_digest(const Sha256& digest);

// Reads the open file from its start to its end.
sys::Result<Sha256> file_sha256(const sys::File& file);

// Equal when ASCII letters are compared without regard to case.
bool digests_equal(const std::string& a, const std::string& b);

}  // namespace aiget
