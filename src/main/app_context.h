// The compiled-in application context: configuration, updater settings, permission set,
// the capability that grants it, and the embedded placeholder page.
#pragma once

#include <array>
#include <string_view>

#include "framework/config.h"

namespace ordra {

inline constexpr std::string_view kProductName = "Ordra Quarry & Vendora";
inline constexpr std::string_view kMainWindow = "main";

// The 21 page commands, in table order.
inline constexpr std::array<std::string_view, 21> kCommandNames = {
    "ordra_ai",         "ordra_ai_add",     "ordra_ai_get",     "ordra_ai_ready",
    "ordra_delete",     "ordra_folder",     "ordra_ifc_split",  "ordra_list",
    "ordra_pdf_copy",   "ordra_pdf_count",  "ordra_pdf_opened", "ordra_pdf_read",
    "ordra_pdf_recent", "ordra_pdf_reopen", "ordra_pdf_reveal", "ordra_pdf_save_as",
    "ordra_pdf_write",  "ordra_read",       "ordra_show",       "ordra_update",
    "ordra_write"};

fw::AppContext build_app_context();

}  // namespace ordra
