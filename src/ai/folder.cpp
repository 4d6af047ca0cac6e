/*
 * Finds the local AI folder and tells whether it is ready. The app's own folder is the data
 * folder, the identifier and "ai"; when it is not ready, the "ai" folders of four sibling
 * identifiers beside it are tried in order, and the own folder is answered when none is ready. A
 * folder is ready when its engine program and "model.gguf" both exist. The program sits in the
 * subfolder named by "engine.ok" when that name is well formed and the program exists there, else
 * directly in the folder.
 */
#include "ai/folder.h"

#include <string_view>

#include "sys/fs.h"
#include "sys/white_space.h"

namespace ai {

namespace {

// Only letters, digits and '-' after "e-", so a marker name cannot hold '/' or '.' and reach
// outside the folder.
bool is_engine_folder_name(std::string_view name) {
  if (name.size() < 2 || name.substr(0, 2) != "e-") return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> sibling_identifiers(const fw::AppRef& app) {
  // The reversed site domain is the bundle identifier without its last label.
  const std::string& own = app.config().identifier;
  const auto dot = own.rfind('.');
  // "a.b.c" gives "a.b"; an identifier without a dot is used whole.
  const std::string reversed = dot == std::string::npos ? own : own.substr(0, dot);
  return {reversed + ".ordrafolio", reversed + ".ordracontour", reversed + ".ordravettle",
          reversed + ".ordraquarry"};
}

std::optional<sys::Path> own_ai_folder(const fw::AppRef& app) {
  auto data = app.known_folders().data_home;
  // An empty identifier would put the folder straight into the data folder, so it gives none.
  if (!data || app.config().identifier.empty()) return std::nullopt;
  return *data / app.config().identifier / "ai";
}

std::optional<sys::Path> find_ai_folder(const fw::AppRef& app) {
  auto own = own_ai_folder(app);
  if (!own) return std::nullopt;
  if (is_ai_folder_ready(*own)) return own;
  auto parent = sys::parent(*own);
  if (!parent) return std::nullopt;
  // For the own folder data/identifier/ai, this is the data folder, where the siblings' folders
  // live.
  auto grandparent = sys::parent(*parent);
  if (!grandparent) return std::nullopt;
  for (const std::string& id : sibling_identifiers(app)) {
    sys::Path candidate = *grandparent / id / "ai";
    if (is_ai_folder_ready(candidate)) return candidate;
  }
  // The own folder is answered even when not ready, so a caller can tell "no folder" apart from
  // "not ready".
  return own;
}

namespace {
// 1 MiB.
constexpr std::uint64_t kEngineMarkerLimit = 1 << 20;
}  // namespace

std::optional<std::string> read_engine_marker(const sys::Path& folder) {
  // A name is a few bytes: a huge marker is no name, and is never read whole.
  auto text = sys::read_file(folder / "engine.ok", sys::FsEnv::real(), kEngineMarkerLimit);
  if (!text || !sys::is_valid_utf8(*text)) return std::nullopt;
  return std::string(sys::trim_white_space(*text));
}

sys::Path engine_program_path(const sys::Path& folder) {
  auto name = read_engine_marker(folder);
  // Falls back to the folder itself when the marker is absent, malformed or names a subfolder
  // without the program.
  if (name && is_engine_folder_name(*name)) {
    sys::Path candidate = folder / *name / kEngineProgram;
    if (sys::is_existing_file(candidate)) return candidate;
  }
  return folder / kEngineProgram;
}

bool is_ai_folder_ready(const sys::Path& folder) {
  return sys::is_existing_file(engine_program_path(folder)) &&
         sys::is_existing_file(folder / "model.gguf");
}

AiStatus ai_status(const fw::AppRef& app) {
  AiStatus status;
  auto found = find_ai_folder(app);
  if (!found) return status;
  status.ready = is_ai_folder_ready(*found);
  // Vision counts only for a ready folder with a projector file.
  status.vision = status.ready && sys::is_existing_file(*found / "mmproj.gguf");
  return status;
}

std::string serialize_ai_status(const AiStatus& status) {
  return std::string("{\"ready\":") + (status.ready ? "true" : "false") +
         ",\"vision\":" + (status.vision ? "true" : "false") + "}";
}

}  // namespace ai
