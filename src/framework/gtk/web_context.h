// The web engine's context for all views of the program: our web-process extension with the
// call key as its initialization data, the web process sandbox on, and the download hook.
#pragma once

#include "framework/gtk/state.h"
#include "sys/result.h"

namespace fw::gtk {

// Fails when the extension is not found beside the program.
sys::Result<WebKitWebContext*> new_web_context(State& state, const std::string& call_key);

}  // namespace fw::gtk
