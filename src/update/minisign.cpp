/*
 * Checks minisign signatures with OpenSSL. parse_public_key() reads the configured key, given as
 * base64 of the whole public key file. verify_signature() checks a base64 signature file against
 * the downloaded data, then checks the global signature over its trusted comment. Both split the
 * decoded files into lines and read fixed-size base64 fields from them.
 */
#include "update/minisign.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "sys/base64.h"
#include "update/errors.h"

namespace update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their ending; a last empty line (the file's final line feed) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and one empty line, since only
  // an empty remainder after the final line feed is skipped.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool ed25519_verify(const PublicKey& key, std::string_view sig, std::string_view msg) {
  // Answers false on any OpenSSL failure as well as on a bad signature; Ed25519 takes no digest,
  // so the one-shot DigestVerify with a null digest is used.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  // Answers none unless OpenSSL produced exactly 64 bytes.
  std::string out(64, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_blake2b512(), nullptr) != 1 ||
      len != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

sys::Result<PublicKey> parse_public_key(std::string_view setting) {
  auto file = sys::base64_decode(setting);
  if (!file) return sys::fail(errors::kBadPublicKey);
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return sys::fail(errors::kBadPublicKey);
  }
  auto raw = sys::base64_decode(lines[1]);
  // The key line decodes to 42 bytes: the algorithm "Ed", an 8-byte key id at bytes 2 to 9, and
  // the 32-byte key at bytes 10 to 41.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return sys::fail(errors::kBadPublicKey);
  }
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

sys::Status verify_signature(const PublicKey& key, std::string_view signature,
                             std::string_view data) {
  // The calling thread belongs to a pool and lives on: leave no crypto state on it.
  struct CryptoThreadState {
    // Declared first, so OpenSSL's thread state is released after every other local, on each
    // return path.
    ~CryptoThreadState() { OPENSSL_thread_stop(); }
  } crypto_state;
  auto file = sys::base64_decode(signature);
  if (!file) return sys::fail(errors::kBadSignature);
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return sys::fail(errors::kBadSignature);
  }
  auto sig = sys::base64_decode(lines[1]);
  auto global = sys::base64_decode(lines[3]);
  // The signature decodes to 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
  // Ed25519 signature. The global signature is a bare 64-byte one.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return sys::fail(errors::kBadSignature);
  }
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  std::string_view key_id = std::string_view(*sig).substr(2, 8);
  std::string_view ed_sig = std::string_view(*sig).substr(10);
  if (alg != "Ed" && alg != "ED") return sys::fail(errors::kAlgorithm);
  if (key_id != std::string_view(reinterpret_cast<const char*>(key.key_id.data()), 8)) {
    return sys::fail(errors::kOtherKey);
  }
  // "ED" signs the BLAKE2b-512 hash of the data, and "Ed" signs the data itself.
  if (alg == "ED") {
    auto hash = blake2b512(data);
    if (!hash || !ed25519_verify(key, ed_sig, *hash)) return sys::fail(errors::kMismatch);
  } else if (!ed25519_verify(key, ed_sig, data)) {
    return sys::fail(errors::kMismatch);
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so a
  // changed comment fails even when the data matched.
  std::string signed_comment(ed_sig);
  signed_comment += lines[2].substr(kTrusted.size());
  if (!ed25519_verify(key, *global, signed_comment)) return sys::fail(errors::kTrustedComment);
  return {};
}

}  // namespace update
