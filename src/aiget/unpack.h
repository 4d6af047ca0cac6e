// Unpacking the engine archive: only the server program and its shared libraries, flat into
// the engine folder. No entry name can reach outside that folder.
#pragma once

#include <string_view>

#include "sys/path.h"
#include "sys/result.h"

namespace aiget {

// The program's name on disk.
inline constexpr const char* kServerProgram = "llama-server";

// A base name that is taken: "llama-server" in any ASCII letter case, or a shared library
// ("x.so" or "x.so.1.2"), made only of ASCII letters, digits, ".", "_" and "-".
bool is_taken_name(std::string_view base);

// Writes the taken entries of `archive` flat into `destination` (created when missing).
// Links are recreated only when they point at another taken name of the same archive.
// Success needs at least one written entry and "llama-server" in the destination afterwards.
sys::Status unpack_engine(const sys::Path& archive, const sys::Path& destination);

}  // namespace aiget
