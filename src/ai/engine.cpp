/*
 * Builds the inference server's command line and key, then starts it: a free loopback port is
 * picked, the program is spawned from its own folder, and "/health" is polled until it answers,
 * the process exits, the wait's limit passes or `stop` gives up. The `stop` predicate goes into
 * each health exchange and each pause, so a called-off start returns quickly. Every failure after
 * the spawn kills and reaps the child before answering "could not start".
 */
#include "ai/engine.h"

#include <algorithm>
#include <thread>

#include "ai/engine_http.h"
#include "ai/errors.h"
#include "sys/fs.h"
#include "sys/loopback.h"

namespace ai {

namespace {

constexpr auto kStopSlice = std::chrono::milliseconds(100);

}  // namespace

std::vector<std::string> engine_arguments(const sys::Path& folder, std::uint16_t port,
                                          std::string_view api_key, std::string_view gpu_layers) {
  std::vector<std::string> args{"-m",         (folder / "model.gguf").native(),
                                "--host",     "127.0.0.1",
                                "--port",     std::to_string(port),
                                "--api-key",  std::string(api_key),
                                "-c",         "8192",
                                "--parallel", "1",
                                "-ngl",       std::string(gpu_layers)};
  // The projector is looked for beside the model, in the same AI folder.
  sys::Path projector = folder / "mmproj.gguf";
  if (sys::is_existing_file(projector)) {
    args.push_back("--mmproj");
    args.push_back(projector.native());
  }
  return args;
}

sys::Result<std::string> make_api_key() {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char bits[16];
  if (auto ok = sys::random_bytes(bits, sizeof bits); !ok) return tl::unexpected(ok.error());
  std::string key;
  key.reserve(32);
  for (unsigned char b : bits) {
    // Each byte gives two digits, high half first: 167 gives 'a' (167 >> 4 = 10) then '7' (167 &
    // 15 = 7), so 16 bytes make 32 characters.
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

sys::Result<EngineProcess> start_engine(const sys::Path& folder, const sys::Path& program,
                                        std::string_view gpu_layers, const HealthWait& wait,
                                        const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  // An empty `stop` counts as never stopping, so a start without one runs until health, exit or
  // the limit.
  auto stopped = [&] { return stop && stop(); };
  // Checked before the port and the spawn, so a start called off early creates nothing.
  if (stopped()) return sys::fail(errors::kCouldNotStart);
  auto port = sys::free_loopback_port();
  if (!port) return tl::unexpected(port.error());
  auto key = make_api_key();
  if (!key) return tl::unexpected(key.error());

  sys::SpawnSpec spec;
  spec.program = program;
  spec.args = engine_arguments(folder, *port, *key, gpu_layers);
  // The program's own folder, or the AI folder when the path has no parent, also serves as the
  // library folder.
  spec.working_folder = sys::parent(program).value_or(folder);
  spec.library_folder = spec.working_folder;
  auto child = sys::Child::spawn(spec);
  if (!child) return tl::unexpected(child.error());

  // Every request and every pause ends by the wait's own end, so the whole wait does too.
  const auto end = Clock::now() + wait.limit;
  // Clamped at zero, so a deadline already past gives a 0 ms bound rather than a negative one.
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
                    std::chrono::milliseconds(0));
  };
  for (;;) {
    // Each exchange gets the smaller of the request bound and what remains: with 5 s per request
    // and 2 s left, it gets 2 s.
    EngineExchange health{std::min(wait.request, left()), kMaxEngineAnswer, stop};
    if (engine_request(*port, *key, "GET", "/health", {}, health)) {
      return EngineProcess{std::move(*child), std::move(*key), program, *port};
    }
    // Health is asked before these checks, so a server that answers at the last moment is still
    // kept.
    if (stopped() || !child->running() || Clock::now() > end) break;
    // The pause, in slices short enough that a stop is not kept waiting.
    const auto resume = std::min(Clock::now() + wait.period, end);
    // With the default 400 ms period this sleeps in four 100 ms slices, never past the wait's end.
    while (!stopped() && Clock::now() < resume) {
      std::this_thread::sleep_for(std::min<Clock::duration>(resume - Clock::now(), kStopSlice));
    }
    // A stop seen during the pause ends the start without one more health request.
    if (stopped()) break;
  }
  // Reaped before the start answers, so a stopping program leaves nothing running behind.
  child->kill_and_wait();
  return sys::fail(errors::kCouldNotStart);
}

}  // namespace ai
