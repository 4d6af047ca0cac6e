#include "ai_folders.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "headless_client.h"

namespace ordra::testing {

namespace fs = std::filesystem;

namespace {

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // This closes the quote, writes an escaped quote and reopens, so it's becomes 'it'\''s' and
      // the shell sees one word.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

fs::path standin_program() {
  return ORDRA_STANDIN;
}

void write_engine(const fs::path& folder, const StandinOptions& o) {
  std::string script = "#!/bin/sh\nexec " + shell_quoted(standin_program().string());
  if (!o.log.empty()) script += " --standin-log " + shell_quoted(o.log.string());
  if (o.healthy_after_ms) {
    script += " --standin-healthy-after-ms " + std::to_string(o.healthy_after_ms);
  }
  if (o.listen_after_ms) {
    script += " --standin-listen-after-ms " + std::to_string(o.listen_after_ms);
  }
  if (o.gpu_fails) script += " --standin-gpu-fails";
  if (o.health_trickles) script += " --standin-health trickle";
  if (!o.chat_mode.empty()) script += " --standin-chat " + shell_quoted(o.chat_mode);
  script += " \"$@\"\n";
  fs::create_directories(folder);
  fs::path program = folder / "llama-server";
  write_file(program, script);
  // The script must be executable to run as a program; the owner gets full access and the group
  // read and execute.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void make_ai_folder(const fs::path& folder, const StandinOptions& options, bool engine_folder,
                    bool vision, const std::string& model) {
  fs::create_directories(folder);
  if (engine_folder) {
    write_engine(folder / "e-0a1b2c", options);
    write_file(folder / "e-0a1b2c" / "libggml.so", "library");
    write_file(folder / "engine.ok", "e-0a1b2c");
  } else {
    write_engine(folder, options);
    write_file(folder / "libggml.so.1", "library");
  }
  write_file(folder / "model.gguf", model);
  if (vision) write_file(folder / "mmproj.gguf", "GGUF projector");
}

std::vector<nlohmann::json> logged_starts(const fs::path& log) {
  std::vector<nlohmann::json> starts;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) starts.push_back(nlohmann::json::parse(line));
  }
  return starts;
}

bool process_exists(pid_t pid) {
  // Signal 0 checks only existence and permission, so a zombie still counts, and a pid the test
  // may not signal reads as gone.
  return pid > 0 && ::kill(pid, 0) == 0;
}

bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The state letter follows ") " after the command name; searching from the end copes with a ')'
  // inside the name, and a missing file gives an empty string and false.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool wait_until_gone(pid_t pid) {
  // A bound for slow sanitizer builds, not a speed requirement.
  for (int i = 0; i < 1000; ++i) {
    if (!process_exists(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace ordra::testing
