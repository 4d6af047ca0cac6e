// The two streamed write commands, checks in their fixed order: ordra_write into
// the document folder and ordra_pdf_write into one of the program's own PDF outputs.
#include <string_view>

#include "docfolder/resolve.h"
#include "pdffile/commands.h"
#include "pdffile/folder_errors.h"
#include "pdffile/lists.h"
#include "pdffile/work_record.h"
#include "pdffile/write_protocol.h"

namespace pdffile {

namespace {

using fw::CommandReply;

constexpr std::string_view kPathHeader = "x-ordra-path";
constexpr std::string_view kAtHeader = "x-ordra-at";
constexpr std::string_view kLastHeader = "x-ordra-last";
constexpr std::string_view kIndexHeader = "x-ordra-n";

std::optional<std::uint64_t> number_header(const fw::CommandCall& call, std::string_view name) {
  auto text = header_text(call.headers, name);
  if (!text) return std::nullopt;
  return read_number(*text);
}

bool is_last(const fw::CommandCall& call) {
  auto text = header_text(call.headers, kLastHeader);
  return text && *text == "1";
}

// The body checks, which come before any header is read; none when the body passes.
const char* body_refusal(const fw::CommandCall& call) {
  const fw::Buffer* body = call.raw_body();
  if (!body) return kRawBodyExpected;
  if (body->size() > kMaxPiece) return kPieceTooBig;
  return nullptr;
}

CommandReply answer(const sys::Result<std::uint64_t>& offset) {
  if (!offset) return CommandReply::error(offset.error());
  return CommandReply::json(*offset);
}

}  // namespace

CommandReply ordra_write(const fw::CommandCall& call) {
  if (const char* refusal = body_refusal(call)) return CommandReply::error(refusal);
  const fw::Buffer& body = *call.raw_body();
  auto encoded = header_text(call.headers, kPathHeader);
  if (!encoded) return CommandReply::error(kNoPath);
  std::string page_path = decode_url_form(*encoded);
  auto offset = number_header(call, kAtHeader);
  if (!offset) return CommandReply::error(kNoOffset);
  bool last = is_last(call);
  auto target = docfolder::resolve(call.app, page_path, docfolder::Create::Yes);
  if (!target) return CommandReply::error(target.error());
  return answer(write_piece(target->parent, target->name, *offset, last, body.bytes()));
}

CommandReply ordra_pdf_write(const fw::CommandCall& call, Opened& opened) {
  if (const char* refusal = body_refusal(call)) return CommandReply::error(refusal);
  const fw::Buffer& body = *call.raw_body();
  auto offset = number_header(call, kAtHeader);
  if (!offset) return CommandReply::error(kNoOffset);
  bool last = is_last(call);
  // Absent or unreadable: entry 0.
  auto target = opened.path(number_header(call, kIndexHeader));
  if (!target) return CommandReply::error(target.error());
  if (!is_own_output(call.app, *target)) return CommandReply::error(kNotACopy);
  if (*offset == 0 && !body.view().starts_with("%PDF-")) return CommandReply::error(kNotAPdf);
  // The work file is on record before it is made, and the output is on the written-PDF list
  // before it takes its place: a run killed at any step leaves nothing that the next start
  // or the page cannot tell as the program's own.
  auto name = sys::file_name(*target);
  auto folder = sys::parent(*target);
  sys::Path work = name && folder ? *folder / (*name + ".part") : sys::Path();
  std::optional<MadeListEntry> listed;
  WorkSteps steps{
      .starting = [&](const sys::File& file) { return note_work_file(call.app, work, file); },
      .moving = [&] { listed.emplace(call.app, *target); }};
  auto written = write_piece(*target, *offset, last, body.bytes(), steps);
  if (listed && written) listed->keep();
  listed.reset();
  if (written && last) {
    add_to_recent_list(call.app, {*target});
    forget_work_file(call.app, work);
  }
  return answer(written);
}

}  // namespace pdffile
