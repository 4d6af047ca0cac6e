// Keys and signatures made by Debian's minisign, the signer the maker's packages come from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ordra::testing {

struct KeyPair {
  std::filesystem::path pub, key;
  std::string setting;  // base64 of the public-key file, as the build setting holds it
};

// minisign -G -W: a key pair without password in `dir`.
KeyPair make_key(const std::filesystem::path& dir, const std::string& name);

// minisign -S (prehashed "ED"), or -l (legacy "Ed"): answers the signature file's text.
std::string sign(const std::filesystem::path& key, const std::filesystem::path& file, bool legacy,
                 const std::string& trusted_comment = "ordra test package");

// Runs a program with standard streams on /dev/null; answers its exit status.
int run_program(const std::vector<std::string>& argv);

// The signature file's lines.
std::vector<std::string> lines(const std::string& text);
std::string joined(const std::vector<std::string>& lines);

}  // namespace ordra::testing
