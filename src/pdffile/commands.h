// The page commands on the opened PDFs. Each answers exactly what reaches the page: JSON, raw
// bytes or an error text. All run on the event-loop thread except ordra_pdf_save_as, which runs
// on a worker and shows its dialog on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/command.h"
#include "pdffile/opened.h"

namespace pdffile {

// A path without a file name to build a copy's name from.
inline constexpr sys::FixedError kNoName{sys::ErrorKind::invalid, "no name"};

// Raw body and headers are read from the call.
fw::CommandReply ordra_pdf_write(const fw::CommandCall& call, Opened& opened);

fw::CommandReply ordra_pdf_count(Opened& opened);
fw::CommandReply ordra_pdf_opened(Opened& opened, std::optional<std::uint64_t> n);
fw::CommandReply ordra_pdf_read(const fw::CommandCall& call, Opened& opened,
                                std::optional<std::uint64_t> n, std::uint64_t at,
                                std::uint64_t len);
fw::CommandReply ordra_pdf_copy(const fw::AppRef& app, Opened& opened,
                                std::optional<std::uint64_t> n);
fw::CommandReply ordra_pdf_reveal(const fw::AppRef& app, Opened& opened,
                                  std::optional<std::uint64_t> n);
fw::CommandReply ordra_pdf_recent(const fw::AppRef& app);
fw::CommandReply ordra_pdf_reopen(const fw::AppRef& app, Opened& opened, const std::string& rec);
// Answers through `reply` once the dialog is closed; the calling worker is free meanwhile.
void ordra_pdf_save_as(const fw::AppRef& app, std::optional<std::uint64_t> n,
                       std::optional<std::string> name, fw::ReplyChannel reply);

}  // namespace pdffile
