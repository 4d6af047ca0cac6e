// The AI folder: where it lies, which sibling edition's folder serves when the own one is not
// ready, and the readiness record that the page asks for. Every answer is read from the disk
// at the moment of the call; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "sys/path.h"

namespace ai {

// The inference server program's file name.
inline constexpr const char* kEngineProgram = "llama-server";

// The bundle identifiers of the four editions that share one AI folder, in search order
// (Folio, Contour, Vettle, Quarry); the last is this build's own identifier.
std::vector<std::string> sibling_identifiers(const fw::AppRef& app);

// $XDG_DATA_HOME/<bundle identifier>/ai; none when the data folder is unknown.
std::optional<sys::Path> own_ai_folder(const fw::AppRef& app);
// The own folder when ready, else the first ready sibling folder, else the own folder; none
// only when the data folder is unknown.
std::optional<sys::Path> find_ai_folder(const fw::AppRef& app);
// The text of the folder's "engine.ok", trimmed of white space at both ends; none when the
// file is missing, unreadable, larger than 1 MiB or not UTF-8. The one reader of that file.
std::optional<std::string> read_engine_marker(const sys::Path& folder);
// The server program named by the folder's "engine.ok", when that names an engine folder
// holding it; else the program directly in the folder (which may not exist).
sys::Path engine_program_path(const sys::Path& folder);
// The engine program and "model.gguf" are existing files (links followed, folders not).
bool is_ai_folder_ready(const sys::Path& folder);

struct AiStatus {
  bool ready = false;
  bool vision = false;
};
AiStatus ai_status(const fw::AppRef& app);
// {"ready":B,"vision":B}
std::string serialize_ai_status(const AiStatus& status);

}  // namespace ai
