// Unpacking the engine archive: only the server program and its shared libraries, flat into
// the engine folder. No entry name can reach outside that folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/fs_env.h"
#include "sys/path.h"
#include "sys/result.h"

namespace aiget {

// The program's name on disk.
inline constexpr const char* kServerProgram = "llama-server";

// What the taken entries of an archive may write in all: 16 times the archive's size, and never
// less than 64 MiB. Real engine archives unpack to a few times their size; a larger total is
// refused before anything is written ("zip bomb").
inline constexpr std::uint64_t kUnpackRatio = 16;
inline constexpr std::uint64_t kUnpackFloor = std::uint64_t{64} << 20;
inline constexpr sys::FixedError kUnpackTooLarge{
    sys::ErrorKind::too_large,
    "the engine archive unpacks to more than its cap (16 times its size, at least 64 MiB)"};
std::uint64_t unpack_cap(std::uint64_t archive_size);

// A base name that is taken: "llama-server" in any ASCII letter case, or a shared library
// ("x.so" or "x.so.1.2"), made only of ASCII letters, digits, ".", "_" and "-".
bool is_taken_name(std::string_view base);

// Writes the taken entries of `archive` flat into `destination` (created when missing).
// Links are recreated only when they point at another taken name of the same archive.
// Success needs at least one written entry and "llama-server" in the destination afterwards.
// An entry that inflates past its declared size, or declared sizes past `unpack_cap`, refuse the
// archive: everything this call wrote is removed again, and the destination when it made it.
// Other failures keep what was written.
// The archive is read and the files are made with `env`.
sys::Status unpack_engine(const sys::Path& archive, const sys::Path& destination,
                          sys::FsEnv& env = sys::FsEnv::real());

}  // namespace aiget
