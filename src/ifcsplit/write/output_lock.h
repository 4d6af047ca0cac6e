// One split per output folder at a time, process-wide. Two splits of the same input share
// the output folder; without this the second one's clean-up would delete the first one's
// work files and both would write the same piece files.
#pragma once

#include <memory>
#include <string>

#include "sys/dir.h"
#include "sys/path.h"

namespace ifcsplit {

class OutputFolderLock {
 public:
  // Waits until no other split holds `folder` (compared in canonical form when the folder
  // exists). Never nested with another lock.
  explicit OutputFolderLock(const sys::Path& folder);
  // The same for an open folder, known by where its handle really is.
  explicit OutputFolderLock(const sys::Dir& folder);
  ~OutputFolderLock();
  OutputFolderLock(const OutputFolderLock&) = delete;
  OutputFolderLock& operator=(const OutputFolderLock&) = delete;

  struct Slot;

 private:
  void take();

  std::string key_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace ifcsplit
