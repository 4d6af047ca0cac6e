// ordra_write into the document folder, checks in their fixed order, and the body checks and
// answer that the program's own PDF writes share with it.
#include <optional>
#include <string_view>

#include "docfolder/commands.h"
#include "docfolder/errors.h"
#include "docfolder/resolve.h"
#include "docfolder/write_protocol.h"

namespace docfolder {

namespace {

using fw::CommandReply;

constexpr std::string_view kPathHeader = "x-ordra-path";

}  // namespace

std::optional<sys::Error> body_refusal(const fw::CommandCall& call) {
  const fw::Buffer* body = call.raw_body();
  if (!body) return fw::kRawBodyExpected;
  if (body->size() > kMaxPiece) return kPieceTooBig;
  return std::nullopt;
}

CommandReply piece_answer(const sys::Result<std::uint64_t>& offset) {
  if (!offset) return CommandReply::error(offset.error());
  return CommandReply::json(*offset);
}

CommandReply ordra_write(const fw::CommandCall& call) {
  if (auto refusal = body_refusal(call)) return CommandReply::error(*refusal);
  const fw::Buffer& body = *call.raw_body();
  auto encoded = header_text(call.headers, kPathHeader);
  if (!encoded) return CommandReply::error(kNoPath);
  std::string page_path = decode_url_form(*encoded);
  auto offset = number_header(call, kAtHeader);
  if (!offset) return CommandReply::error(kNoOffset);
  bool last = is_last_piece(call);
  auto target = resolve(call.app, page_path, Create::Yes);
  if (!target) return CommandReply::error(target.error());
  return piece_answer(write_piece(target->parent, target->name, *offset, last, body.bytes()));
}

}  // namespace docfolder
