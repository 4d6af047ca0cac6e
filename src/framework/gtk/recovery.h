// A window whose web process has died is not left painted and dead: the program notes the
// crash on standard error and loads the window's start address again, and the reload keys
// (F5, Ctrl+R; with Shift, bypassing the cache) reload whatever the page is doing.
#pragma once

#include "framework/gtk/state.h"

namespace fw::gtk {

// `start` is the address a dead window loads again; empty for a pop-up, which is closed.
void connect_recovery(GtkWindow* window, WebKitWebView* view, const std::string& label,
                      const std::string& start);

}  // namespace fw::gtk
