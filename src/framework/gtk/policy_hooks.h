// The web view's navigation, new-window, response and download decisions, handed to the
// handlers of the window that the view belongs to.
#pragma once

#include "framework/gtk/state.h"

namespace fw::gtk {

// Navigation and response decisions and pop-up creation of `view`.
void connect_policy_hooks(State& state, WebKitWebView* view);

// Downloads of every view of `context`.
void connect_downloads(State& state, WebKitWebContext* context);

// Builds an engine pop-up for `opener` (defined with the windows).
WebKitWebView* open_popup(State& state, WebKitWebView* opener);

}  // namespace fw::gtk
