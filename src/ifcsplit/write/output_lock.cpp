#include "ifcsplit/write/output_lock.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "sys/fs.h"

namespace ifcsplit {

struct OutputFolderLock::Slot {
  bool held = false;
  int waiting = 0;  // holders and waiters; the slot is dropped when it reaches 0
};

namespace {

struct Registry {
  std::mutex mutex;  // guards slots and every Slot's fields
  std::condition_variable released;
  std::map<std::string, std::shared_ptr<OutputFolderLock::Slot>> slots;
};

Registry& registry() {
  // Never destroyed: a split job may still hold a lock while the process ends.
  static Registry* r = new Registry();
  return *r;
}

std::string key_of(const sys::Path& folder) {
  if (auto c = sys::canonical(folder)) return c->native();
  return sys::Path(folder).lexically_normal().native();
}

}  // namespace

OutputFolderLock::OutputFolderLock(const sys::Path& folder) : key_(key_of(folder)) {
  take();
}

OutputFolderLock::OutputFolderLock(const sys::Dir& folder) {
  auto real = folder.real_path();
  // A folder without a place any more is nobody else's: its own descriptor keys it.
  key_ = real ? real->native() : "fd:" + std::to_string(folder.fd());
  take();
}

void OutputFolderLock::take() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  auto& slot = r.slots[key_];
  if (!slot) slot = std::make_shared<Slot>();
  slot_ = slot;
  ++slot_->waiting;
  r.released.wait(lock, [&] { return !slot_->held; });
  slot_->held = true;
}

OutputFolderLock::~OutputFolderLock() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    slot_->held = false;
    if (--slot_->waiting == 0) r.slots.erase(key_);
  }
  r.released.notify_all();
}

}  // namespace ifcsplit
