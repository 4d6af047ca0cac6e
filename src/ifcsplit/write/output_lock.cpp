#include "ifcsplit/write/output_lock.h"

#include <map>

#include "sys/fs.h"
#include "sys/mutex.h"

namespace ifcsplit {

namespace {

struct Registry {
  sys::Mutex mutex;  // also guards every Slot's fields
  sys::CondVar released;
  std::map<std::string, std::shared_ptr<OutputFolderLock::Slot>> slots ORDRA_GUARDED_BY(mutex);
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

// Guarded by the registry's mutex. The analysis matches a lock by how it is written, so every
// use names it registry().mutex, never through a local reference.
struct OutputFolderLock::Slot {
  bool held ORDRA_GUARDED_BY(registry().mutex) = false;
  // Holders and waiters; the slot is dropped when it reaches 0.
  int waiting ORDRA_GUARDED_BY(registry().mutex) = 0;
};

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
  sys::MutexLock lock(registry().mutex);
  auto& slot = registry().slots[key_];
  if (!slot) slot = std::make_shared<Slot>();
  slot_ = slot;
  ++slot_->waiting;
  while (slot_->held) registry().released.wait(registry().mutex);
  slot_->held = true;
}

OutputFolderLock::~OutputFolderLock() {
  {
    sys::MutexLock lock(registry().mutex);
    slot_->held = false;
    if (--slot_->waiting == 0) registry().slots.erase(key_);
  }
  registry().released.notify_all();
}

}  // namespace ifcsplit
