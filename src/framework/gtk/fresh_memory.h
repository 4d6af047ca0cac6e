// New memory about to be filled in one go. Every 4 KiB page of fresh memory costs a page fault
// on first write, and for a large answer those faults cost more than the copy itself. Plain
// POSIX, no GLib: the web-process extension compiles this file.
#pragma once

#include <cstddef>

namespace fw::gtk {

// Faults in the whole pages inside [data, data + size) with one call, before they are
// written. Best effort: the memory and its contents are the same whatever the system answers.
void prepare_fresh_memory(void* data, std::size_t size);

}  // namespace fw::gtk
