// Starting the local inference server: its command line, its API key and the wait until it
// answers "/health".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/state.h"
#include "sys/path.h"
#include "sys/result.h"

namespace ai {

// How long a start waits for the server to become healthy in all, how often it asks, and how
// long one "/health" exchange may take in all.
struct HealthWait {
  std::chrono::milliseconds limit = std::chrono::seconds(180);
  std::chrono::milliseconds period = std::chrono::milliseconds(400);
  std::chrono::milliseconds request = std::chrono::seconds(5);
};

// The server's arguments after the program path; "--mmproj" only when "mmproj.gguf" is an
// existing file.
std::vector<std::string> engine_arguments(const sys::Path& folder, std::uint16_t port,
                                          std::string_view api_key, std::string_view gpu_layers);

// 32 lower-case hexadecimal characters from the system's random source; kept only in memory.
sys::Result<std::string> make_api_key();

// Starts `program` on a free loopback port with a fresh key and waits until it answers
// "/health" with status 200. A server that exits or stays unhealthy past the limit is killed:
// "the local AI could not start". So is one whose start `stop` calls off (asked before the
// spawn, between requests and during every wait), without waiting out the health wait. A port
// or spawn failure gives the system's text.
sys::Result<EngineProcess> start_engine(const sys::Path& folder, const sys::Path& program,
                                        std::string_view gpu_layers, const HealthWait& wait = {},
                                        const std::function<bool()>& stop = {});

}  // namespace ai
