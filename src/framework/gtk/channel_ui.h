// The program's end of the command channel: the web view's user messages become calls of
// the application, and each call's one answer goes back as the message's reply.
#pragma once

#include "framework/gtk/state.h"

namespace fw::gtk {

// Handles the call messages that `view`'s web processes send.
void connect_channel(State& state, WebKitWebView* view);

}  // namespace fw::gtk
