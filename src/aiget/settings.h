// Values fixed when the program is built: the AI pack manifest and the download's timing. A
// test build links its own values (a loopback manifest, shorter waits); nothing changes them
// at run time.
#pragma once

#include <string_view>

namespace aiget {

std::string_view compiled_manifest();
// Time-out of every request, from its start until its body has been read to the end.
long request_timeout_ms();
// One tick of the wait between failed attempts (20 ticks make the 2 s unit).
long wait_tick_ms();

}  // namespace aiget
