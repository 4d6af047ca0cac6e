// The permission check that runs before the dispatcher sees a call.
#pragma once

#include <string>
#include <string_view>

#include "framework/config.h"
#include "sys/result.h"

namespace fw {

// Passes when a grant of the context allows `name` for a page at `url` in window `window`.
// Otherwise "Command {name} not allowed by ACL".
sys::Status check_permission(const AppContext& context, std::string_view name,
                             std::string_view window, std::string_view url);

// "https://host/*": https only, the host compared in lower case, the default port only.
bool url_matches_pattern(std::string_view pattern, std::string_view url);

}  // namespace fw
