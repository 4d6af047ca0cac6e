// Signature checks against packages and keys made by the real minisign.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "headless_client.h"
#include "signer.h"
#include "update/errors.h"
#include "update/minisign.h"

namespace ordra::testing {
namespace {

namespace errors = update::errors;

// Fixture with two key pairs, mine and other, a package of shell text padded with filler, and pub
// parsed from mine's setting.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mine = make_key(dir.path(), "mine");
    other = make_key(dir.path(), "other");
    package = std::string("#!/bin/sh\necho installer\n") + std::string(70000, '\x7f');
    write_file(dir / "package", package);
    auto key = update::parse_public_key(mine.setting);
    // Every test needs pub, so a setting that fails to parse stops the test here.
    ASSERT_TRUE(key) << key.error().text();
    pub = *key;
  }
  TempDir dir;
  KeyPair mine, other;
  std::string package;
  update::PublicKey pub;
};

// Rewrites the second line (algorithm, key id, signature) of a signature file.
std::string with_signature_line(const std::string& sig,
                                const std::function<void(std::string&)>& f) {
  auto ls = lines(sig);
  std::string raw = unbase64(ls.at(1));
  f(raw);
  ls[1] = base64(raw);
  return joined(ls);
}

TEST_F(MinisignTest, AcceptsBothFormsOfTheRightKeyAndRefusesEveryFlaw) {
  std::string hashed = sign(mine.key, dir / "package", false);
  std::string legacy = sign(mine.key, dir / "package", true);
  // The first two raw bytes name the algorithm, "ED" prehashed and "Ed" legacy. These asserts make
  // sure the cases below really test both forms.
  ASSERT_EQ(unbase64(lines(hashed).at(1)).substr(0, 2), "ED");
  ASSERT_EQ(unbase64(lines(legacy).at(1)).substr(0, 2), "Ed");
  std::string by_other = sign(other.key, dir / "package", false);
  std::string tampered = package;
  // Flips one bit in the middle; both forms must notice.
  tampered[40000] ^= 1;

  auto comment_changed = [](const std::string& sig) {
    auto ls = lines(sig);
    ls.at(2) += " for everyone";
    return joined(ls);
  };
  struct Case {
    const char* name;
    std::string signature_file;
    std::string data;
    std::optional<sys::FixedError> error;  // none: accepted
  };
  // Bytes 2 to 9 of the signature line hold the key id. Copying ours into other's signature gets
  // past the id check, so the failure becomes kMismatch instead of kOtherKey. Relabelling a legacy
  // signature as prehashed also ends as a mismatch, while an unknown algorithm byte is refused as
  // kAlgorithm before any check.
  const std::vector<Case> cases = {
      {"prehashed", hashed, package, std::nullopt},
      {"legacy", legacy, package, std::nullopt},
      {"prehashed, tampered package", hashed, tampered, errors::kMismatch},
      {"legacy, tampered package", legacy, tampered, errors::kMismatch},
      {"shortened package", hashed, package.substr(0, package.size() - 1), errors::kMismatch},
      {"another key", by_other, package, errors::kOtherKey},
      {"another key under our key id",
       with_signature_line(
           by_other,
           [&](std::string& raw) { raw.replace(2, 8, unbase64(lines(hashed)[1]).substr(2, 8)); }),
       package, errors::kMismatch},
      {"altered trusted comment, prehashed", comment_changed(hashed), package,
       errors::kTrustedComment},
      {"altered trusted comment, legacy", comment_changed(legacy), package,
       errors::kTrustedComment},
      {"legacy signature relabelled prehashed",
       with_signature_line(legacy, [](std::string& raw) { raw[1] = 'D'; }), package,
       errors::kMismatch},
      {"unknown algorithm", with_signature_line(hashed, [](std::string& raw) { raw[1] = 'x'; }),
       package, errors::kAlgorithm},
      {"truncated file", hashed.substr(0, hashed.size() / 2), package, errors::kBadSignature},
      {"global signature missing",
       [&] {
         // Dropping the last line removes the global signature.
         auto ls = lines(hashed);
         ls.pop_back();
         return joined(ls);
       }(),
       package, errors::kBadSignature},
      {"signature line cut short",
       with_signature_line(hashed, [](std::string& raw) { raw.resize(raw.size() - 3); }), package,
       errors::kBadSignature},
      {"no trusted comment prefix",
       [&] {
         // Cutting the first character spoils the prefix required on the trusted comment line.
         auto ls = lines(hashed);
         ls.at(2) = ls.at(2).substr(1);
         return joined(ls);
       }(),
       package, errors::kBadSignature},
      {"empty", "", package, errors::kBadSignature},
  };
  for (const auto& c : cases) {
    // The signature file is passed base64 encoded, the same form that the fixture's offer puts in
    // the endpoint's answer.
    auto r = update::verify_signature(pub, base64(c.signature_file), c.data);
    if (c.error) {
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().text(), c.error->text) << c.name;
        EXPECT_EQ(r.error().kind(), c.error->kind) << c.name;
      }
    } else {
      // On success there is no error to print, so the message ends empty.
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().text());
    }
  }
  // The setting's text is base64 of the file; the file itself is not accepted as the setting.
  EXPECT_EQ(update::verify_signature(pub, hashed, package).error().text(),
            errors::kBadSignature.text);
}

TEST_F(MinisignTest, PublicKeySettingMustBeAWholeKeyFile) {
  auto key_file = read_file(mine.pub);
  auto ls = lines(key_file);
  struct Case {
    const char* name;
    std::string setting;
    bool ok;
  };
  // A missing final line feed is accepted, but the key line alone, without its comment line, is
  // refused.
  const std::vector<Case> cases = {
      {"key file", mine.setting, true},
      {"key file without final line feed", base64(ls.at(0) + "\n" + ls.at(1)), true},
      {"key line alone", base64(ls.at(1) + "\n"), false},
      {"not base64", "not a key", false},
      {"key shortened", base64(ls.at(0) + "\n" + ls.at(1).substr(0, 40) + "\n"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto r = update::parse_public_key(c.setting);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.name;
    // Every refused setting gives the same kBadPublicKey text with kind invalid.
    if (!r && !c.ok) {
      EXPECT_EQ(r.error().text(), errors::kBadPublicKey.text) << c.name;
      EXPECT_EQ(r.error().kind(), sys::ErrorKind::invalid) << c.name;
    }
  }
  auto parsed = update::parse_public_key(mine.setting);
  ASSERT_TRUE(parsed);
  // The key id on the comment line is the raw id read as a little-endian number, in
  // upper-case hex without leading zeros (as minisign prints it).
  unsigned long long number = 0;
  // Bytes 7 down to 0 are shifted in, so byte 0 ends up lowest. For example, raw bytes 01 02
  // followed by six zeros give 0x201, printed as "201".
  for (int i = 7; i >= 0; --i) number = number << 8 | parsed->key_id[static_cast<std::size_t>(i)];
  // Sixteen hex digits hold any 64-bit value, plus one byte for the terminator.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llX", number);
  const std::string id = buf;
  EXPECT_EQ(ls.at(0), "untrusted comment: minisign public key " + id);
}

}  // namespace
}  // namespace ordra::testing
