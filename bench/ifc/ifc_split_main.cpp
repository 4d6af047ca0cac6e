// ifc-split [--threads N] [--chunk BYTES] INPUT OUTDIR: splits INPUT into OUTDIR and prints
// the pieces as the split command's JSON; the time of the index pass and of every batch pass
// go to standard error. --threads and --chunk set up marking and copying (see BatchSetup).
// ifc-split --index THREADS INPUT: times the index pass alone on THREADS threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "ifcsplit/scan/indexing.h"
#include "ifcsplit/split.h"
#include "sys/fs.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --index THREADS INPUT: the index pass alone, best of three, on THREADS threads (1: one pass
// in file order).
int index_only(unsigned threads, const sys::Path& input) {
  std::uint64_t bytes = 0;
  if (auto m = sys::metadata(input)) bytes = m->size;
  double best = 1e9;
  std::uint32_t instances = 0;
  for (int run = 0; run < 3; ++run) {
    auto started = std::chrono::steady_clock::now();
    auto index = ifcsplit::index_step_file(input, {}, ifcsplit::ScanSetup{threads});
    if (!index) {
      std::fprintf(stderr, "error: %s\n", index.error().text().c_str());
      return 1;
    }
    best = std::min(best, seconds_since(started));
    instances = index->size();
  }
  std::printf("index on %u threads: %.3f s, %u instances, %.0f MB/s\n", threads, best, instances,
              static_cast<double>(bytes) / 1e6 / best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--index") {
    return index_only(static_cast<unsigned>(std::stoul(argv[2])), argv[3]);
  }
  ifcsplit::BatchSetup setup;
  int at = 1;
  for (; at + 1 < argc && std::string(argv[at]).starts_with("--"); at += 2) {
    const std::string option = argv[at];
    if (option == "--threads") {
      setup.threads = static_cast<unsigned>(std::stoul(argv[at + 1]));
    } else if (option == "--chunk") {
      setup.chunk_bytes = std::stoul(argv[at + 1]);
    } else {
      break;
    }
  }
  if (argc - at != 2) {
    std::fprintf(stderr,
                 "usage: ifc-split [--threads N] [--chunk BYTES] INPUT OUTDIR | "
                 "ifc-split --index THREADS INPUT\n");
    return 2;
  }
  const sys::Path input = argv[at];
  const sys::Path output = argv[at + 1];
  std::uint64_t input_bytes = 0;
  if (auto m = sys::metadata(input)) input_bytes = m->size;

  ifcsplit::SplitObserver observer;
  observer.indexed = [&](double seconds, std::uint32_t instances) {
    std::fprintf(stderr, "index: %.3f s, %u instances, %.0f MB/s\n", seconds, instances,
                 static_cast<double>(input_bytes) / 1e6 / seconds);
  };
  observer.batch_marked = [&](std::size_t batch, double seconds) {
    std::fprintf(stderr, "marked %zu: %.3f s\n", batch, seconds);
  };
  observer.batch_written = [&](std::size_t batch, std::size_t pieces, double seconds) {
    std::fprintf(stderr, "batch %zu: %.3f s, %zu pieces\n", batch, seconds, pieces);
  };
  auto pieces = ifcsplit::split_ifc_file(input, output, observer, setup);
  if (!pieces) {
    std::fprintf(stderr, "error: %s\n", pieces.error().text().c_str());
    return 1;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : *pieces) {
    list.push_back(
        {{"file", p.file}, {"name", p.name}, {"elements", p.elements}, {"bytes", p.bytes}});
  }
  nlohmann::ordered_json result = {{"dir", argv[at + 1]}, {"pieces", list}};
  std::puts(result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  return 0;
}
