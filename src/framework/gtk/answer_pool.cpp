#include "framework/gtk/answer_pool.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/gtk/memfd.h"
#include "sys/mutex.h"

namespace fw::gtk {

struct AnswerPool::State {
  // One memory file and this process's writable mapping of it.
  struct File {
    explicit File(memfd::Region r) : region(r) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
      memfd::unmap(region.map, region.size);
      close(region.fd);
    }
    memfd::Region region;
  };
  struct Slot {
    std::shared_ptr<File> file;
    bool kept = false;        // a pool file; otherwise one answer's own file
    bool held = false;        // a buffer over it still exists
    std::uint64_t token = 0;  // shared with the web process and not yet handed back
    bool free() const { return kept && !held && token == 0; }
  };
  std::size_t max_files = 0;
  std::size_t min_size = 0;
  std::size_t max_size = 0;
  mutable sys::Mutex mutex;
  std::vector<Slot> slots ORDRA_GUARDED_BY(mutex);
  std::uint64_t next_token ORDRA_GUARDED_BY(mutex) = 1;

  Slot* find(const File* file) ORDRA_REQUIRES(mutex) {
    for (auto& s : slots) {
      if (s.file.get() == file) return &s;
    }
    return nullptr;
  }
  std::size_t kept_files() const ORDRA_REQUIRES(mutex) {
    std::size_t n = 0;
    for (const auto& s : slots) n += s.kept ? 1 : 0;
    return n;
  }
  void erase(const File* file) ORDRA_REQUIRES(mutex) {
    std::erase_if(slots, [file](const Slot& s) { return s.file.get() == file; });
  }
};

AnswerPool::AnswerPool(std::size_t files, std::size_t min_size, std::size_t max_size)
    : state_(std::make_shared<State>()) {
  state_->max_files = files;
  state_->min_size = min_size;
  state_->max_size = max_size;
}

AnswerPool::~AnswerPool() = default;

Buffer AnswerPool::allocate(std::size_t size) {
  if (size == 0) return Buffer::allocate(0);
  State& st = *state_;
  const bool poolable = size >= st.min_size && size <= st.max_size;
  std::shared_ptr<State::File> file;
  {
    sys::MutexLock lock(st.mutex);
    State::Slot* best = nullptr;
    for (auto& s : st.slots) {
      if (poolable && s.free() && s.file->region.size >= size &&
          (!best || s.file->region.size < best->file->region.size)) {
        best = &s;
      }
    }
    if (best) {
      best->held = true;
      file = best->file;
    }
  }
  if (!file) {
    // Made outside the lock: faulting in a large file takes a while.
    memfd::Region region = memfd::create_answer_region(size);
    if (region.fd < 0 || !region.map) return Buffer::allocate(size);
    file = std::make_shared<State::File>(region);
    sys::MutexLock lock(st.mutex);
    State::Slot slot{file, false, true, 0};
    if (poolable) {
      // A free kept file too small for this size makes way; a full pool keeps nothing more.
      auto small = std::find_if(st.slots.begin(), st.slots.end(),
                                [](const State::Slot& s) { return s.free(); });
      if (small != st.slots.end()) {
        st.slots.erase(small);
        slot.kept = true;
      } else {
        slot.kept = st.kept_files() < st.max_files;
      }
    }
    st.slots.push_back(std::move(slot));
  }
  // The buffer holds the file itself, so its memory stays valid when the pool goes first.
  std::weak_ptr<State> owner = state_;
  return Buffer::adopt(file->region.map, size, [owner, file] {
    auto state = owner.lock();
    if (!state) return;
    sys::MutexLock lock(state->mutex);
    State::Slot* slot = state->find(file.get());
    if (!slot) return;
    slot->held = false;
    if (!slot->kept) state->erase(file.get());
  });
}

SharedAnswer AnswerPool::share(Buffer bytes) {
  const std::uint8_t* start = bytes.data();
  const std::size_t size = bytes.size();
  State& st = *state_;
  std::shared_ptr<State::File> file;
  std::uint64_t token = 0;
  {
    sys::MutexLock lock(st.mutex);
    for (auto& s : st.slots) {
      if (start && s.file->region.map == start && size <= s.file->region.size) {
        file = s.file;
        // Lent to the web process from here on, before our buffer goes: no other call can
        // take the file in between.
        if (s.kept && size > 0) token = s.token = st.next_token++;
      }
    }
  }
  if (!file || size == 0) return {memfd::sealed_copy(start, size), size, 0};

  bytes = Buffer();
  bool still_held = false;
  {
    sys::MutexLock lock(st.mutex);
    State::Slot* slot = st.find(file.get());
    still_held = slot && slot->held;
    if (still_held && slot->token == token) slot->token = 0;
  }
  if (still_held) {
    // Someone may still write through their copy: the web process gets a sealed copy.
    return {memfd::sealed_copy_of_file(file->region.fd, size), size, 0};
  }
  int fd = memfd::reopen_read_only(file->region.fd);
  if (fd < 0) {
    release(token);
    return {-1, size, 0};
  }
  return {fd, size, token};
}

void AnswerPool::release(std::uint64_t token) {
  if (token == 0) return;
  sys::MutexLock lock(state_->mutex);
  for (auto& s : state_->slots) {
    if (s.token == token) s.token = 0;
  }
}

void AnswerPool::drop_shared() {
  sys::MutexLock lock(state_->mutex);
  // A file still held here is mid-share: share() decides on it, the next drop takes it.
  std::erase_if(state_->slots, [](const State::Slot& s) { return s.token != 0 && !s.held; });
}

std::size_t AnswerPool::kept() const {
  sys::MutexLock lock(state_->mutex);
  return state_->kept_files();
}

}  // namespace fw::gtk
