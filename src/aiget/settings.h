// The AI pack download's settings: the manifest and the download's timing. The program hands in
// the values it was built with; a test hands in its own (a loopback manifest, shorter waits).
#pragma once

#include <string>

namespace aiget {

// The defaults are the program's own.
struct PackTiming {
  // Time-out of every request, from its start until its body has been read to the end.
  long request_timeout_ms = 60000;
  // One tick of the wait between failed attempts (20 ticks make the 2 s unit).
  long wait_tick_ms = 100;
};

struct PackSettings {
  std::string manifest;  // the manifest's JSON text
  PackTiming timing;
};

// The values compiled into the program (the ordra_aiget_values library).
PackSettings compiled_pack_settings();

}  // namespace aiget
