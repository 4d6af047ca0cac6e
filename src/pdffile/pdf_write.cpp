// ordra_pdf_write: the streamed write into one of the program's own PDF outputs, checks in
// their fixed order. The pieces go through the document folder's write protocol.
#include <optional>
#include <string_view>

#include "docfolder/errors.h"
#include "docfolder/write_protocol.h"
#include "pdffile/commands.h"
#include "pdffile/lists.h"
#include "pdffile/work_record.h"

namespace pdffile {

namespace {

using fw::CommandReply;

constexpr std::string_view kIndexHeader = "x-ordra-n";

constexpr sys::FixedError kNotACopy{sys::ErrorKind::refused, "not a copy"};
constexpr sys::FixedError kNotAPdf{sys::ErrorKind::invalid, "not a PDF"};

}  // namespace

CommandReply ordra_pdf_write(const fw::CommandCall& call, Opened& opened) {
  if (auto refusal = docfolder::body_refusal(call)) return CommandReply::error(*refusal);
  const fw::Buffer& body = *call.raw_body();
  auto offset = docfolder::number_header(call, docfolder::kAtHeader);
  if (!offset) return CommandReply::error(docfolder::kNoOffset);
  bool last = docfolder::is_last_piece(call);
  // Absent or unreadable: entry 0.
  auto target = opened.path(docfolder::number_header(call, kIndexHeader));
  if (!target) return CommandReply::error(target.error());
  if (!is_own_output(call.app, *target)) return CommandReply::error(kNotACopy);
  if (*offset == 0 && !body.view().starts_with("%PDF-")) return CommandReply::error(kNotAPdf);
  // The work file is on record before it is made, and the output is on the written-PDF list
  // before it takes its place: a run killed at any step leaves nothing that the next start
  // or the page cannot tell as the program's own.
  auto name = sys::file_name(*target);
  auto folder = sys::parent(*target);
  sys::Path work = name && folder ? *folder / docfolder::work_file_name(*name) : sys::Path();
  std::optional<MadeListEntry> listed;
  docfolder::WorkSteps steps{
      .starting = [&](const sys::File& file) { return note_work_file(call.app, work, file); },
      .moving = [&] { listed.emplace(call.app, *target); }};
  auto written =
      docfolder::write_piece(call.app.fs_env(), *target, *offset, last, body.bytes(), steps);
  if (listed && written) listed->keep();
  listed.reset();
  if (written && last) {
    add_to_recent_list(call.app, {*target});
    forget_work_file(call.app, work);
  }
  return docfolder::piece_answer(written);
}

}  // namespace pdffile
