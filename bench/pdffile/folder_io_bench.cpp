// Streamed writes and ranged reads of one large file, and the listing of a folder with many
// files, through the program's real start-up, permission check and dispatcher on the headless
// host (as ordra-headless runs them), beside dd writing and cat reading the same bytes.
//
//   pdffile-bench [--dir DIR] [--mib N] [--files N] [--runs N]
//
// DIR holds a temporary user tree (default: $TMPDIR or /tmp); N MiB are written in 32 MiB
// pieces (default 1024). Each figure is the best of --runs runs, with the median
// beside it (default 5 runs). MB is 10^6 bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/channel.h"
#include "framework/testing/headless_host.h"
#include "main/startup.h"
#include "support/bench_support.h"
#include "support/page_caller.h"
#include "sys/memory.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::since;

constexpr std::size_t kPiece = 33554432;

struct Options {
  fs::path dir;
  std::size_t mib = 1024;
  std::size_t files = 10000;
  int runs = 5;
};

struct Figures {
  std::vector<double> seconds;
  double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double median() const {
    auto s = seconds;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pdffile-bench: %s\n", what.c_str());
  std::exit(1);
}

int shell(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) die("failed: " + command);
  return rc;
}

std::string quoted(const fs::path& p) {
  return bench::shell_quoted(p.string());
}

using Caller = bench::PageCaller;

// Answer memory as the GTK host makes it for every raw answer: a new memory file, mapped and
// populated at once (framework/gtk/memfd.cpp, create_region).
fw::Buffer memory_file(std::size_t size) {
  int fd = ::memfd_create("ordra-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) die("memfd_create");
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) die("mmap");
  return fw::Buffer::adopt(static_cast<std::uint8_t*>(map), size, [map, size, fd] {
    ::munmap(map, size);
    ::close(fd);
  });
}

// Fresh answer memory with huge-page advice: one fault per 2 MiB instead of one per 4 KiB. Not
// what any host does yet; measured to show what the allocator, not the command, decides.
fw::Buffer huge_page_memory(std::size_t size) {
  void* p = sys::map_pages(size);
  if (!p) die("map_pages");
  sys::advise_huge_pages(p, size);
  return fw::Buffer::adopt(static_cast<std::uint8_t*>(p), size,
                           [p, size] { sys::unmap_pages(p, size); });
}

void check(const fw::CommandReply& r, const char* what) {
  if (r.kind == fw::CommandReply::Kind::Error) die(std::string(what) + ": " + r.text);
}

// Pseudo-random bytes (xorshift64*), so no file system or disk can compress them away.
fw::Buffer random_bytes(std::size_t size, std::uint64_t seed) {
  fw::Buffer b = fw::Buffer::allocate(size);
  std::uint64_t x = seed | 1;
  auto* p = b.data();
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    std::uint64_t v = x * 0x2545F4914F6CDD1Dull;
    std::memcpy(p + i, &v, 8);
  }
  return b;
}

void report(const char* label, const Figures& f, double bytes) {
  std::printf("  %-44s %9.0f MB/s   (median %6.0f MB/s, best %.3f s)\n", label,
              bytes / f.best() / 1e6, bytes / f.median() / 1e6, f.best());
}

void run_bench(fw::App& app, fw::testing::HeadlessHost& host, const Options& o,
               const fs::path& docs) {
  Caller caller(app, host);
  auto folder = caller.call("ordra_folder", fw::Json::object());
  check(folder, "ordra_folder");
  std::printf("document folder: %s\n", folder.text.c_str());

  const std::size_t pieces = o.mib / 32;
  const double bytes = static_cast<double>(pieces) * kPiece;
  std::vector<fw::Buffer> data;
  for (std::size_t i = 0; i < pieces; ++i)
    data.push_back(random_bytes(kPiece, 0x9E3779B97F4A7C15ull * (i + 1)));
  const fs::path target = docs / "big.bin";
  const fs::path dd_target = docs / "dd.bin";

  Figures write, last_piece, dd_same, dd_zero, read, read_memfd, read_huge, read_pooled, cat,
      dd_read;
  for (int run = 0; run < o.runs; ++run) {
    fs::remove(target);
    fs::remove(dd_target);
    shell("sync");
    auto t0 = Clock::now();
    Clock::time_point last_start;
    for (std::size_t i = 0; i < pieces; ++i) {
      fw::Headers h;
      h.add("x-ordra-path", "big.bin");
      h.add("x-ordra-at", std::to_string(i * kPiece));
      if (i + 1 == pieces) {
        h.add("x-ordra-last", "1");
        last_start = Clock::now();
      }
      check(caller.call("ordra_write", data[i], std::move(h)), "ordra_write");
    }
    write.seconds.push_back(since(t0));
    last_piece.seconds.push_back(since(last_start));

    // dd writes the same bytes (read from the page cache) and flushes them, as the last piece
    // does; and once more from /dev/zero, whose blocks of zeros a virtual disk may store more
    // cheaply than the same amount of other bytes.
    shell("sync");
    t0 = Clock::now();
    shell("dd if=" + quoted(target) + " of=" + quoted(dd_target) +
          " bs=32M conv=fdatasync status=none");
    dd_same.seconds.push_back(since(t0));
    fs::remove(dd_target);
    shell("sync");
    t0 = Clock::now();
    shell("dd if=/dev/zero of=" + quoted(dd_target) + " bs=32M count=" + std::to_string(pieces) +
          " conv=fdatasync status=none");
    dd_zero.seconds.push_back(since(t0));
    fs::remove(dd_target);

    // Reads from the page cache: into fresh answer memory, into kept answer memory, by cat.
    for (Figures* f : {&read, &read_memfd, &read_huge, &read_pooled}) {
      if (f == &read_memfd) caller.set_allocator(memory_file);
      if (f == &read_huge) caller.set_allocator(huge_page_memory);
      if (f == &read_pooled) {
        // The headless host's own answer memory, as ordra-headless uses it.
        caller.set_allocator([&host](std::size_t n) { return host.allocate_answer(n); });
        fw::Buffer warm = host.allocate_answer(kPiece);  // the host's memory exists already
        std::memset(warm.data(), 0, warm.size());
      }
      t0 = Clock::now();
      std::uint64_t got = 0;
      for (std::size_t i = 0; i < pieces; ++i) {
        fw::Json args{{"path", "big.bin"}, {"at", i * kPiece}, {"len", kPiece}};
        auto r = caller.call("ordra_read", std::move(args));
        check(r, "ordra_read");
        got += r.raw.size();
      }
      f->seconds.push_back(since(t0));
      caller.set_allocator({});
      if (got != pieces * kPiece) die("ordra_read answered too few bytes");
    }
    t0 = Clock::now();
    shell("cat " + quoted(target) + " > /dev/null");
    cat.seconds.push_back(since(t0));
    t0 = Clock::now();
    shell("dd if=" + quoted(target) + " of=/dev/null bs=32M status=none");
    dd_read.seconds.push_back(since(t0));
  }

  std::printf("\n%zu MiB in %zu pieces of 32 MiB, best of %d runs:\n", o.mib, pieces, o.runs);
  report("ordra_write (32 MiB pieces, last flushed)", write, bytes);
  report("dd same bytes, bs=32M conv=fdatasync", dd_same, bytes);
  report("dd /dev/zero, bs=32M conv=fdatasync", dd_zero, bytes);
  std::printf("  of which the last piece (write, flush of the whole file, rename): best %.3f s\n",
              last_piece.best());
  std::printf("  ordra_write / dd same bytes: %.0f %%, / dd zeros: %.0f %%\n",
              100.0 * dd_same.best() / write.best(), 100.0 * dd_zero.best() / write.best());
  report("ordra_read, fresh heap memory", read, bytes);
  report("ordra_read, populated memory file (GTK)", read_memfd, bytes);
  report("ordra_read, fresh memory, huge-page advice", read_huge, bytes);
  report("ordra_read, headless host (memory kept)", read_pooled, bytes);
  report("cat > /dev/null", cat, bytes);
  report("dd of=/dev/null bs=32M", dd_read, bytes);
  std::printf(
      "  ordra_read / cat: %.0f %% (heap), %.0f %% (memory file), %.0f %% (huge pages), %.0f %% "
      "(kept memory)\n",
      100.0 * cat.best() / read.best(), 100.0 * cat.best() / read_memfd.best(),
      100.0 * cat.best() / read_huge.best(), 100.0 * cat.best() / read_pooled.best());
  fs::remove(target);

  // A folder of many files, made directly (not timed).
  fs::path many = docs / "many";
  fs::create_directories(many);
  for (std::size_t i = 0; i < o.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%05zu.pdf", i);
    int fd = ::open((many / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, name, std::strlen(name)) < 0) die("cannot make the listed files");
    ::close(fd);
  }
  Figures list;
  std::size_t answer_bytes = 0;
  for (int run = 0; run < std::max(o.runs, 10); ++run) {
    auto t0 = Clock::now();
    auto r = caller.call("ordra_list", fw::Json{{"dir", "many"}});
    list.seconds.push_back(since(t0));
    check(r, "ordra_list");
    answer_bytes = r.text.size();
  }
  std::printf(
      "\nordra_list of %zu files: best %.2f ms, median %.2f ms (%.0f entries/s, answer "
      "%zu bytes)\n",
      o.files, list.best() * 1e3, list.median() * 1e3, o.files / list.best(), answer_bytes);
  Figures ls;
  for (int run = 0; run < std::max(o.runs, 10); ++run) {
    auto t0 = Clock::now();
    shell("ls -f -l " + quoted(many) + " > /dev/null");
    ls.seconds.push_back(since(t0));
  }
  std::printf("  for scale, ls -f -l of the same folder: best %.2f ms\n", ls.best() * 1e3);
  fs::remove_all(many);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const char* tmp = std::getenv("TMPDIR");
  o.dir = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--dir") {
      o.dir = next();
    } else if (a == "--mib") {
      o.mib = std::stoul(next());
    } else if (a == "--files") {
      o.files = std::stoul(next());
    } else if (a == "--runs") {
      o.runs = std::max(1, std::stoi(next()));
    } else {
      die("usage: pdffile-bench [--dir DIR] [--mib N] [--files N] [--runs N]");
    }
  }
  if (o.mib < 32 || o.mib % 32 != 0) die("--mib must be a multiple of 32");

  // A private user: HOME with an empty config folder, so the document folder is HOME/Ordra.
  auto made = bench::make_private_user(o.dir, "ordra-bench");
  if (!made) die("cannot make a folder in " + o.dir.string());
  const fs::path root = *made;
  const fs::path home = root / "home";

  fw::testing::HeadlessHost* host_ptr = nullptr;
  fw::testing::HeadlessHost host(
      [&](fw::App& app) { run_bench(app, *host_ptr, o, home / "Ordra"); });
  host_ptr = &host;
  int rc = ordra::run_program(host, ordra::compiled_options(), {argv[0]}, root.string());
  fs::remove_all(root);
  return rc;
}
