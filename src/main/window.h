// Window "main": the setup step that builds it, and its one lookup.
#pragma once

#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/host.h"
#include "sys/result.h"

namespace ordra {

struct MainWindow {
  std::string window;
  std::string webview;
};

// Runs once as the event loop starts: edition, Folio's recent-list step, window "main" with
// its scripts and handlers, then the start-up update task.
sys::Status setup(fw::AppRef app);

// The settings of a window labelled "main" holding one web view "main" on `start`.
fw::WindowSpec new_main_window_builder(const fw::AppRef& app, const fw::Url& start);

// Window "main" with its web view, or none.
std::optional<MainWindow> main_window(const fw::AppRef& app);
// The label of window "main" from that lookup, or none (the update's title progress).
std::optional<std::string> main_window_label(const fw::AppRef& app);

// The edition's start address on the maker's site.
std::string start_address(const fw::AppRef& app);

}  // namespace ordra
