// The update endpoint: its address and the form of its answer.
//
// 204, or 200 with a version that is not newer than the running one: no update. Otherwise 200
// with {"version": "1.0.1", "notes": "...", "platforms": {"linux-x86_64": {"url": "...",
// "signature": "<base64 of the whole .minisig file>"}}}; "notes" may be missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/config.h"
#include "sys/result.h"

namespace update {

struct Offer {
  std::string version;
  std::string notes;
  std::string url;        // the package
  std::string signature;  // base64 of the signature file, checked only after the download
};

// This build's platform, as the endpoint's placeholders and the answer's key name it.
std::string_view platform_target();
std::string_view platform_arch();

// The template with {{target}}, {{arch}} and {{current_version}} filled in.
std::string endpoint_url(std::string_view url_template, std::string_view current_version);

// None when no newer version is offered; a failure for any answer outside the form above.
sys::Result<std::optional<Offer>> read_answer(long status, std::string_view body,
                                              const fw::SemVer& current);

}  // namespace update
