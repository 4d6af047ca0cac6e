#include "aiget/download.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "aiget/digest.h"
#include "aiget/http.h"
#include "aiget/settings.h"
#include "aiget/unpack.h"
#include "sys/fs.h"
#include "sys/fs_nofollow.h"

namespace aiget {

namespace {

constexpr std::size_t kPiece = 256 * 1024;
constexpr std::uint64_t kMaxPack = 12ull << 30;
constexpr int kMaxFailures = 5;
constexpr int kTicksPerUnit = 20;
// The longest time gathered bytes wait before they are written: five ticks, half a second.
constexpr int kFlushTicks = 5;
// A body longer than the probed size, or a file whose digest differs; after a long body the
// next attempt verifies what was kept.
constexpr sys::FixedError kDamaged{sys::ErrorKind::invalid, "damaged file"};
constexpr sys::FixedError kNoAddress{sys::ErrorKind::not_found, "no address"};
constexpr sys::FixedError kNoSize{sys::ErrorKind::invalid, "no size"};
constexpr sys::FixedError kBadSize{sys::ErrorKind::invalid, "bad size"};

// An answer with another status than success.
sys::Error status_failure(long status) {
  return {sys::ErrorKind::not_found, "not found (" + std::to_string(status) + ")"};
}

Outcome done() {
  return {};
}
Outcome paused_outcome() {
  return {Outcome::End::paused, std::nullopt};
}
Outcome failed(sys::Error error) {
  return {Outcome::End::failed, std::move(error)};
}
Outcome outcome_of(const sys::Status& status) {
  return status ? done() : failed(status.error());
}

std::uint64_t file_length(const sys::Path& path) {
  auto meta = sys::metadata(path);
  return meta ? meta->size : 0;
}

struct Probe {
  std::vector<std::uint64_t> sizes;
  std::vector<std::vector<std::string>> urls;
};

// Asks every address of every item for its size; the first that answers leads its list.
sys::Result<Probe> probe(HttpClient& client, const std::vector<DownloadItem>& items) {
  Probe p;
  for (const DownloadItem& item : items) {
    sys::Error last = kNoAddress;
    bool found = false;
    for (const std::string& url : item.urls) {
      auto answer = client.head(url);
      if (!answer) {
        last = answer.error();
        continue;
      }
      if (answer->status < 200 || answer->status > 299) {
        last = status_failure(answer->status);
        continue;
      }
      auto size = answer->content_length ? parse_size(*answer->content_length) : std::nullopt;
      if (!size) {
        last = kNoSize;
        continue;
      }
      std::vector<std::string> list{url};
      for (const std::string& other : item.urls) {
        if (other != url) list.push_back(other);
      }
      p.sizes.push_back(*size);
      p.urls.push_back(std::move(list));
      found = true;
      break;
    }
    if (!found) return sys::fail(last);
  }
  return p;
}

bool paused(const PackDownload& progress) {
  return progress.pause_requested();
}

// One fetch into the work file, never past the probed size; done when the body ended.
Outcome fetch(HttpClient& client, const std::string& url, const sys::Path& work, std::uint64_t len,
              std::uint64_t size, std::uint64_t base, PackDownload& progress, long tick_ms,
              sys::FsEnv& env) {
  using Clock = std::chrono::steady_clock;
  std::optional<Outcome> stop;  // set when a callback stops the transfer
  sys::File file;
  std::uint64_t pos = 0;
  std::vector<char> buffer;
  buffer.reserve(kPiece);
  Clock::time_point last_flush;
  const auto flush_every = std::chrono::milliseconds(kFlushTicks * tick_ms);

  auto flush = [&]() -> bool {
    last_flush = Clock::now();
    if (buffer.empty()) return true;
    if (auto w = file.write_at(buffer.data(), buffer.size(), pos); !w) {
      stop = failed(w.error());
      return false;
    }
    pos += buffer.size();
    buffer.clear();
    progress.set_done(base + pos);
    return true;
  };
  // Large writes on a fast link; on a slow one the bytes so far reach the disk and the
  // page within half a second, and a pause is seen as soon as it is asked.
  auto keep_going = [&]() {
    if (Clock::now() - last_flush >= flush_every && !flush()) return Receive::Stop;
    if (paused(progress)) {
      if (flush()) stop = paused_outcome();
      return Receive::Stop;
    }
    return Receive::Go;
  };
  auto on_status = [&](long status) {
    if (status != 200 && status != 206) {
      stop = failed(status_failure(status));
      return Receive::Stop;
    }
    // Never written through a link someone left in the folder.
    auto opened = (status == 200 || len == 0) ? sys::create_nofollow(work, env)
                                              : sys::open_write_nofollow(work, env);
    if (!opened) {
      stop = failed(opened.error());
      return Receive::Stop;
    }
    file = std::move(*opened);
    if (paused(progress)) {
      stop = paused_outcome();
      return Receive::Stop;
    }
    pos = status == 200 ? 0 : len;
    last_flush = Clock::now();
    return Receive::Go;
  };
  auto on_data = [&](const char* data, std::size_t n) {
    // A body longer than the probed size is not the file: its bytes past that size are
    // never written, and the attempt fails.
    const std::uint64_t room = size - pos - buffer.size();
    const bool too_long = n > room;
    if (too_long) n = static_cast<std::size_t>(room);
    while (n > 0) {
      std::size_t take = std::min(n, kPiece - buffer.size());
      buffer.insert(buffer.end(), data, data + take);
      data += take;
      n -= take;
      if (buffer.size() == kPiece && !flush()) return Receive::Stop;
    }
    if (too_long) {
      if (flush()) stop = failed(kDamaged);
      return Receive::Stop;
    }
    return keep_going();
  };
  auto on_tick = [&]() {
    if (stop) return Receive::Stop;
    if (file.fd() < 0) {
      // Still waiting for the answer: nothing to write yet.
      if (!paused(progress)) return Receive::Go;
      stop = paused_outcome();
      return Receive::Stop;
    }
    return keep_going();
  };

  auto sent =
      client.get(url, len > 0 ? std::optional(len) : std::nullopt, on_status, on_data, on_tick);
  // What arrived before a failure is kept: it is where the next attempt resumes.
  if (!stop && file.fd() >= 0) (void)flush();
  if (stop) return *stop;
  return outcome_of(sent);
}

// Waits max(counter, 1) units, a tick at a time, watching for a pause.
bool wait_or_pause(int counter, const PackDownload& progress, long tick_ms) {
  const int ticks = std::max(counter, 1) * kTicksPerUnit;
  for (int t = 0; t < ticks; ++t) {
    if (paused(progress)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(tick_ms));
  }
  return !paused(progress);
}

sys::Status verify_and_install(const sys::Path& folder, const DownloadItem& item,
                               const sys::Path& work, std::uint64_t base, PackDownload& progress,
                               sys::FsEnv& env) {
  {
    auto file = sys::File::open_read(work, env);
    if (!file) return sys::fail(file.error());
    auto digest = file_sha256(*file);
    if (!digest) return sys::fail(digest.error());
    if (!digests_equal(hex_digest(*digest), item.sha256)) {
      (void)sys::remove_file(work);
      progress.set_done(base);
      return sys::fail(kDamaged);
    }
  }
  if (item.as == kEngineArchive) {
    const std::string name = engine_folder_name(item.sha256);
    if (auto r = unpack_engine(work, folder / name, env); !r) return r;
    if (auto r = sys::write_file_atomic(folder / "engine.ok", name, env); !r) return r;
    (void)sys::remove_file(work);
    return {};
  }
  const sys::Path target = folder / item.as;
  (void)sys::remove_file(target);
  return sys::rename(work, target);
}

Outcome fetch_item(HttpClient& client, const sys::Path& folder, const DownloadItem& item,
                   const std::vector<std::string>& urls, std::uint64_t size, std::uint64_t base,
                   PackDownload& progress, long tick_ms, sys::FsEnv& env) {
  const sys::Path work = part_path(folder, item.as);
  if (paused(progress)) return paused_outcome();
  int counter = 0;
  std::size_t address = 0;
  for (;;) {
    std::uint64_t len = file_length(work);
    if (len > size) {
      (void)sys::remove_file(work);
      len = 0;
    }
    progress.set_done(base + len);
    if (len == size) return outcome_of(verify_and_install(folder, item, work, base, progress, env));
    auto r =
        fetch(client, urls[address % urls.size()], work, len, size, base, progress, tick_ms, env);
    if (r.end == Outcome::End::done) {
      counter = 0;
      if (paused(progress)) return paused_outcome();
      // An answer that ends cleanly but brings nothing would be asked again at once, for
      // ever: one wait in between keeps such a source from spinning.
      if (file_length(work) <= len && !wait_or_pause(1, progress, tick_ms)) return paused_outcome();
      continue;
    }
    if (r.end == Outcome::End::paused) return r;
    if (file_length(work) > len) {
      counter = 0;
    } else {
      ++counter;
      ++address;
    }
    if (counter == kMaxFailures) return r;
    if (!wait_or_pause(counter, progress, tick_ms)) return paused_outcome();
  }
}

Outcome run(const DownloadJob& job) {
  if (auto r = sys::create_dir_all(job.folder); !r) return failed(r.error());
  remove_finished_work_files(job.folder, job.items);
  auto client = HttpClient::make(job.timing.request_timeout_ms);
  if (!client) return failed(client.error());
  auto p = probe(*client, job.items);
  if (!p) return failed(p.error());
  std::uint64_t sum = 0;
  for (std::uint64_t s : p->sizes) {
    if (s > kMaxPack - std::min(sum, kMaxPack)) return failed(kBadSize);
    sum += s;
  }
  if (sum == 0 || sum > kMaxPack) return failed(kBadSize);
  PackDownload& progress = *job.state;
  progress.set_total(sum);
  std::vector<std::uint64_t> present(job.items.size());
  for (std::size_t i = 0; i < job.items.size(); ++i) {
    present[i] = present_bytes(job.folder, job.items, p->sizes, i);
  }
  std::uint64_t present_sum = 0;
  for (std::uint64_t v : present) present_sum += v;
  progress.set_done(present_sum);

  for (std::size_t i = 0; i < job.items.size(); ++i) {
    if (is_item_installed(job.folder, job.items[i])) continue;
    std::uint64_t base = 0;
    for (std::size_t k = 0; k < job.items.size(); ++k) {
      if (k != i) base += present_bytes(job.folder, job.items, p->sizes, k);
    }
    auto r = fetch_item(*client, job.folder, job.items[i], p->urls[i], p->sizes[i], base, progress,
                        job.timing.wait_tick_ms, *job.env);
    if (r.end != Outcome::End::done) return r;
  }
  return done();
}

}  // namespace

sys::Path part_path(const sys::Path& folder, const std::string& local_name) {
  return folder / (local_name + ".part");
}

std::uint64_t present_bytes(const sys::Path& folder, const std::vector<DownloadItem>& items,
                            const std::vector<std::uint64_t>& sizes, std::size_t i) {
  if (is_item_installed(folder, items[i])) return sizes[i];
  auto meta = sys::metadata(part_path(folder, items[i].as));
  if (!meta) return 0;
  return std::min(meta->size, sizes[i]);
}

void remove_finished_work_files(const sys::Path& folder, const std::vector<DownloadItem>& items) {
  for (const DownloadItem& item : items) {
    if (!is_item_installed(folder, item)) continue;
    const sys::Path work = part_path(folder, item.as);
    auto meta = sys::symlink_metadata(work);
    if (meta && meta->is_file) (void)sys::remove_file(work);
  }
}

void download_pack(DownloadJob job) {
  for (;;) {
    if (job.state->end_run(run(job))) continue;
    return;
  }
}

}  // namespace aiget
