// minisign signatures: the public-key and signature files, checked with Ed25519 over the file
// itself ("Ed") or over its BLAKE2b-512 hash ("ED"), then the global signature over the
// signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sys/result.h"

namespace update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `setting` is the base64 text of a whole public-key file (comment line and key line).
sys::Result<PublicKey> parse_public_key(std::string_view setting);

// `signature` is the base64 text of a whole signature file. Succeeds only when every check
// passes for exactly `data`.
sys::Status verify_signature(const PublicKey& key, std::string_view signature,
                             std::string_view data);

}  // namespace update
