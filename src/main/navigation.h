// Which addresses window "main" loads, which pop-ups the web engine may open, what goes to the
// system's default handler, and where downloads are saved.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/host.h"
#include "framework/url.h"

namespace ordra {

// Https hosts (and their subdomains) that may open as pop-ups.
std::array<std::string_view, 5> allowed_hosts();

bool is_allowed_url(const fw::Url& url);
bool on_navigation(const fw::AppRef& app, const fw::Url& url);
fw::NewWindowAnswer on_new_window(const fw::AppRef& app, const fw::Url& url);
// The name a download is saved under: the last component of the proposed path, or
// "Ordra-download" when that is empty, ".", ".." or a hidden name.
std::string download_file_name(const sys::Path& proposed);
bool on_download(const fw::AppRef& app, fw::DownloadEvent& event);

}  // namespace ordra
