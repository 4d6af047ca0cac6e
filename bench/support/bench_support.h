// What the benchmarks that drive the program on the headless host share: timing, shell
// quoting and a private user.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `text` as one word for sh.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A new folder `<parent>/<prefix>-XXXXXX` holding "home", made this process's HOME with an
// empty config folder, so the program sees a user of its own. None when it cannot be made.
inline std::optional<std::filesystem::path> make_private_user(const std::filesystem::path& parent,
                                                              const std::string& prefix) {
  std::string name = (parent / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(name.data())) return std::nullopt;
  std::filesystem::path root = name;
  std::filesystem::path home = root / "home";
  std::filesystem::create_directories(home / ".config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  return root;
}

}  // namespace bench
