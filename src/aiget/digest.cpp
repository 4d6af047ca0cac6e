/*
 * Computes a file's SHA-256 with OpenSSL's EVP interface and gives its hex text. The file is read
 * in 1 MiB blocks at rising offsets until a read returns nothing.
 */
#include "aiget/digest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "sys/ascii.h"
#include "sys/error.h"

namespace aiget {

namespace {

constexpr std::size_t kReadSize = 1 << 20;

}  // namespace

std::string hex_digest(const Sha256& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    // For example, the byte 0xA7 gives "a" then "7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

sys::Result<Sha256> file_sha256(const sys::File& file) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // A context that cannot be made or set up goes to sys::fail_fast rather than being returned as
  // an error.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    sys::fail_fast("SHA-256 cannot be set up");
  }
  std::vector<std::uint8_t> buffer(kReadSize);
  std::uint64_t at = 0;
  for (;;) {
    auto n = file.read_at(buffer.data(), buffer.size(), at);
    if (!n) return sys::fail(n.error());
    // A read of 0 bytes marks the end. The offset advances by each read's count, so short reads
    // are handled.
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    at += *n;
  }
  Sha256 digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  return digest;
}

bool digests_equal(const std::string& a, const std::string& b) {
  // Case is ignored, so an upper-case manifest digest matches the lower-case text.
  return sys::equals_ignore_case(a, b);
}

}  // namespace aiget
