// AI folders for the tests: the stand-in server placed as "llama-server" (a small script that
// starts it with chosen misbehaviours), model files and "engine.ok".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ordra::testing {

// The stand-in server program, from the ORDRA_STANDIN compile definition.
std::filesystem::path standin_program();

struct StandinOptions {
  std::filesystem::path log;  // one JSON line per start: pid, ngl, port
  long healthy_after_ms = 0;
  long listen_after_ms = 0;
  bool gpu_fails = false;
  std::string chat_mode;         // empty: echo
  bool health_trickles = false;  // "/health" answers one byte at a time, without end
};

// Writes an executable "llama-server" into `folder` that runs the stand-in with `options`.
void write_engine(const std::filesystem::path& folder, const StandinOptions& options);

// A ready AI folder: the engine directly inside ("flat"), or in an engine folder named by
// "engine.ok" (the download layout); "model.gguf" with `model` as its contents, and
// "mmproj.gguf" when `vision`.
void make_ai_folder(const std::filesystem::path& folder, const StandinOptions& options,
                    bool engine_folder = false, bool vision = false,
                    const std::string& model = "GGUF model");

// The starts the stand-in logged, in order.
std::vector<nlohmann::json> logged_starts(const std::filesystem::path& log);

// Whether `pid` names a process at all (a zombie counts), and whether it is a zombie.
bool process_exists(pid_t pid);
bool is_zombie(pid_t pid);
// Waits (up to a generous bound, polling) until `pid` is gone; answers whether it went.
bool wait_until_gone(pid_t pid);

}  // namespace ordra::testing
