// aiget-bench [MiB]: writes a pack of three files (half, three eighths and one eighth of the
// size, default 1024 MiB) and serves it from the loopback stand-in server. Then, best of
// three rounds each: the download thread's run (probe, fetch, verify, install) beside
// `curl -o` of the same files, and the verification's SHA-256 beside `sha256sum`. Reports
// MiB/s, the ratios, and the process's peak memory after a small and after the full pack.
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "aiget/digest.h"
#include "aiget/download.h"
#include "http_stand_in.h"

namespace fs = std::filesystem;
// Declared so the helpers get the current environment, which main has already stripped of
// http_proxy.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// posix_spawnp searches PATH for args[0]; when `out_fd` is given it becomes the child's standard
// output, and failure to start a helper ends the benchmark.
pid_t spawn(std::vector<std::string> args, int out_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  // The pointers point into `args`, which is held by value and outlives the spawn call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(args[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Standard output goes to /dev/null so curl and sha256sum output does not mix into the report; the
// parent closes its copy because the child already has its own.
void run(std::vector<std::string> args) {
  int null_fd = ::open("/dev/null", O_WRONLY);
  pid_t pid = spawn(std::move(args), null_fd);
  ::close(null_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A helper that exits non-zero or is ended by a signal ends the benchmark, so a failed fetch can
  // never produce a timing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a helper program failed\n");
    std::exit(1);
  }
}

double seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `prepare` runs before each timed call but is not timed itself; the result is the shortest of the
// three times.
double best_of_3(const std::function<void()>& prepare, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    prepare();
    best = std::min(best, seconds(f));
  }
  return best;
}

// Writes `bytes` of pseudo-random data; answers its SHA-256 in hex.
std::string write_blob(const fs::path& path, std::uint64_t bytes, unsigned seed) {
  // A fixed seed gives the same bytes on every run. The data is written and hashed in 1 MiB
  // blocks, with the last block cut to what remains, so the digest covers exactly the bytes in the
  // file.
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::ofstream out(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::uint64_t done = 0; done < bytes; done += 1 << 20) {
    for (auto& w : block) w = rng();
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, bytes - done));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    EVP_DigestUpdate(ctx, block.data(), n);
  }
  aiget::Sha256 d;
  EVP_DigestFinal_ex(ctx, d.data(), nullptr);
  EVP_MD_CTX_free(ctx);
  return aiget::hex_digest(d);
}

// getrusage reports ru_maxrss as a high-water mark in KiB on Linux; it never falls, so the later
// reading is at least the earlier one.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct Pack {
  std::vector<aiget::DownloadItem> items;
  std::uint64_t bytes = 0;
};

Pack make_pack(const fs::path& dir, std::uint64_t mib, const std::string& base_url,
               const std::string& prefix) {
  Pack p;
  // The third file takes the remainder so the three sizes always add up to `mib`: 1024 gives 512,
  // 384 and 128; 48 gives 24, 18 and 6.
  const std::uint64_t sizes[] = {mib / 2, mib * 3 / 8, mib - mib / 2 - mib * 3 / 8};
  for (int i = 0; i < 3; ++i) {
    std::string name = prefix + std::to_string(i) + ".gguf";
    std::uint64_t bytes = sizes[i] << 20;
    // Seeds i + mib differ within a pack, and the 48 MiB pack and the full pack get different
    // seeds unless the full pack is also 48 MiB.
    std::string sha = write_blob(dir / name, bytes, static_cast<unsigned>(i + mib));
    p.items.push_back({{base_url + "/" + name}, name, sha});
    p.bytes += bytes;
  }
  return p;
}

// An empty string means success; otherwise it is the text of the error recorded in the shared
// download state.
std::string download(const Pack& pack, const fs::path& folder) {
  auto state = std::make_shared<aiget::PackDownload>();
  aiget::download_pack(
      aiget::DownloadJob{pack.items, folder, state, aiget::PackTiming{}, &sys::FsEnv::real()});
  auto failure = state->error();
  return failure ? failure->text() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  // Without a proxy variable curl talks to the loopback server directly.
  unsetenv("http_proxy");
  // The process id in the name keeps concurrent runs apart.
  const fs::path root = fs::temp_directory_path() / ("aiget-bench-" + std::to_string(getpid()));
  const fs::path files = root / "files", out = root / "out";
  fs::create_directories(files);

  ordra::testing::HttpStandIn server(0, files);
  const std::string base = server.url("/files");

  // Peak memory after a small pack, then after the full one: it must not grow with size.
  Pack small = make_pack(files, 48, base, "s");
  if (auto e = download(small, out / "small"); !e.empty()) {
    std::fprintf(stderr, "download failed: %s\n", e.c_str());
    return 1;
  }
  const long rss_small = peak_rss_kib();
  fs::remove_all(out / "small");

  Pack pack = make_pack(files, mib, base, "p");
  std::string error;
  // Each round first deletes the previous install so every round downloads from scratch; only the
  // last round's error is kept and checked.
  double pack_s = best_of_3([&] { fs::remove_all(out / "pack"); },
                            [&] { error = download(pack, out / "pack"); });
  if (!error.empty()) {
    std::fprintf(stderr, "download failed: %s\n", error.c_str());
    return 1;
  }
  const long rss_full = peak_rss_kib();
  double curl_s = best_of_3(
      [&] {
        fs::remove_all(out / "curl");
        fs::create_directories(out / "curl");
      },
      [&] {
        for (auto& item : pack.items) {
          run({"curl", "-s", "-f", "-o", (out / "curl" / item.as).string(), item.urls[0]});
        }
      });
  // The same job by the tools: fetch, then check each file's digest.
  double curl_sum_s = best_of_3(
      [&] {
        fs::remove_all(out / "curl");
        fs::create_directories(out / "curl");
      },
      [&] {
        for (auto& item : pack.items) {
          fs::path dest = out / "curl" / item.as;
          run({"curl", "-s", "-f", "-o", dest.string(), item.urls[0]});
          run({"sha256sum", dest.string()});
        }
      });
  // The verification's share of the run: SHA-256 over the installed files.
  double verify_s = best_of_3([] {},
                              [&] {
                                for (auto& item : pack.items) {
                                  auto f = sys::File::open_read(files / item.as);
                                  if (!f || !aiget::file_sha256(*f)) std::exit(1);
                                }
                              });
  // The first item is the largest, half the pack.
  const fs::path largest = files / pack.items[0].as;
  const double largest_mib = static_cast<double>(fs::file_size(largest)) / (1 << 20);
  double sha_s = best_of_3([] {},
                           [&] {
                             auto f = sys::File::open_read(largest);
                             if (!f || !aiget::file_sha256(*f)) std::exit(1);
                           });
  double sum_s = best_of_3([] {}, [&] { run({"sha256sum", largest.string()}); });

  const double total_mib = static_cast<double>(pack.bytes) / (1 << 20);
  std::printf("pack: %.0f MiB in three files\n", total_mib);
  std::printf("download_pack (probe, fetch, verify, install): %.3f s, %.0f MiB/s\n", pack_s,
              total_mib / pack_s);
  std::printf("curl -o (fetch only):                          %.3f s, %.0f MiB/s\n", curl_s,
              total_mib / curl_s);
  // This is curl's time over download_pack's: 1.5 s against 2 s prints 75 %.
  std::printf("download_pack / curl: %.0f %%\n", 100.0 * curl_s / pack_s);
  std::printf(
      "curl -o then sha256sum, per file:              %.3f s, %.0f MiB/s (download_pack: %.0f "
      "%%)\n",
      curl_sum_s, total_mib / curl_sum_s, 100.0 * curl_sum_s / pack_s);
  std::printf(
      "of which verification (SHA-256 of the pack):   %.3f s; the rest: %.0f MiB/s (%.0f %% of "
      "curl)\n",
      verify_s, total_mib / (pack_s - verify_s), 100.0 * curl_s / (pack_s - verify_s));
  std::printf("SHA-256 of %.0f MiB: file_sha256 %.0f MiB/s, sha256sum %.0f MiB/s (%.0f %%)\n",
              largest_mib, largest_mib / sha_s, largest_mib / sum_s, 100.0 * sum_s / sha_s);
  std::printf("peak memory: %ld KiB after a 48 MiB pack, %ld KiB after the %.0f MiB pack\n",
              rss_small, rss_full, total_mib);

  // The served files and every download output are removed together.
  fs::remove_all(root);
  return 0;
}
