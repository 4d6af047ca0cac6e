// The streamed write protocol: the request of a piece and the piece step that ordra_write and
// the program's own PDF writes share. ordra_write itself is in commands.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/command.h"
#include "sys/dir.h"
#include "sys/fs_env.h"
#include "sys/path.h"
#include "sys/result.h"

namespace docfolder {

// A piece carries at most 32 MiB.
inline constexpr std::size_t kMaxPiece = 33554432;

// The header's value when it is present and every byte is a tab or lies in 0x20..0x7E;
// none otherwise. An empty value is an empty text.
std::optional<std::string> header_text(const fw::Headers& headers, std::string_view name);

// The value of the first pair of the form-encoded text "p=" + `value`: it ends at the first
// "&", "+" is a blank, "%" and two hex digits is that byte (any other "%" stays), and the bytes
// are read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string decode_url_form(std::string_view value);

inline constexpr std::string_view kAtHeader = "x-ordra-at";
inline constexpr std::string_view kLastHeader = "x-ordra-last";

// The body checks, which come before any header is read: "raw body expected" or "piece too
// big"; none when the body passes.
std::optional<sys::Error> body_refusal(const fw::CommandCall& call);
// The header's value in the number form of x-ordra-at and x-ordra-n (sys::read_decimal); none
// when it is absent or not that form.
std::optional<std::uint64_t> number_header(const fw::CommandCall& call, std::string_view name);
// Only exactly "1" in x-ordra-last makes the piece the last.
bool is_last_piece(const fw::CommandCall& call);
// The new offset as JSON, or the piece's failure text.
fw::CommandReply piece_answer(const sys::Result<std::uint64_t>& offset);

// What a caller adds to the piece step; both may be empty.
struct WorkSteps {
  // At offset 0, before any byte goes into the work file: a new work file gets its name only
  // after this step, so a failure here leaves no file behind and fails the piece.
  std::function<sys::Status(const sys::File& work)> starting;
  // After the last piece's data is on disk, right before the work file takes the target's
  // place.
  std::function<void()> moving;
};

// The work file of a write into `name` lies beside it under this name: `name` plus ".part".
inline constexpr std::string_view kWorkFileSuffix = ".part";
std::string work_file_name(std::string_view name);

// Writes `body` at `offset` into the work file beside `target` (work_file_name); the
// last piece flushes the work file's data and renames it over `target`. Answers the new
// offset, or "offset does not match" or a system text. A link at the work file's name is
// refused, never followed, and so is a work file with more than one hard link.
sys::Result<std::uint64_t> write_piece(const sys::Dir& folder, const std::string& name,
                                       std::uint64_t offset, bool last,
                                       std::span<const std::uint8_t> body,
                                       const WorkSteps& steps = {});
// The same beside a full path (one of the program's own outputs), opened with `env`.
sys::Result<std::uint64_t> write_piece(sys::FsEnv& env, const sys::Path& target,
                                       std::uint64_t offset, bool last,
                                       std::span<const std::uint8_t> body,
                                       const WorkSteps& steps = {});

}  // namespace docfolder
