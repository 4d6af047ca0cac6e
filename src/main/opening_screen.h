// The opening screen shown while the site's first page of a run loads.
#pragma once

#include <string>
#include <string_view>

namespace ordra {

// The script, with the site domain that its host test accepts (itself and its subdomains).
std::string opening_screen_script(std::string_view site_domain);

}  // namespace ordra
