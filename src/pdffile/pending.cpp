// Commands and helpers still to be built answer "not available yet".
#include "pdffile/commands.h"
#include "pdffile/document_folder.h"
#include "pdffile/lists.h"

namespace pdffile {

namespace {
fw::CommandReply pending() {
  return fw::CommandReply::error("not available yet");
}
}  // namespace

sys::Result<sys::Path> document_folder(const fw::AppRef&) {
  return sys::fail("not available yet");
}
sys::Result<sys::Path> check_page_path(std::string_view) {
  return sys::fail("not available yet");
}
sys::Result<sys::Path> resolve_in_document_folder(const fw::AppRef&, std::string_view, bool) {
  return sys::fail("not available yet");
}
void add_to_recent_list(const fw::AppRef&, const std::vector<sys::Path>&) {}
void add_to_made_list(const fw::AppRef&, const sys::Path&) {}
bool is_own_output(const fw::AppRef&, const sys::Path&) {
  return false;
}
std::string path_key(const sys::Path&) {
  return {};
}

fw::CommandReply ordra_list(const fw::AppRef&, const std::string&) {
  return pending();
}
fw::CommandReply ordra_read(const fw::CommandCall&, const std::string&, std::uint64_t,
                            std::uint64_t) {
  return pending();
}
fw::CommandReply ordra_delete(const fw::AppRef&, const std::string&) {
  return pending();
}
fw::CommandReply ordra_folder(const fw::AppRef&) {
  return pending();
}
fw::CommandReply ordra_show(const fw::AppRef&, const std::string&) {
  return pending();
}
fw::CommandReply ordra_write(const fw::CommandCall&) {
  return pending();
}
fw::CommandReply ordra_pdf_write(const fw::CommandCall&, Opened&) {
  return pending();
}
fw::CommandReply ordra_pdf_opened(Opened&, std::optional<std::uint64_t>) {
  return pending();
}
fw::CommandReply ordra_pdf_read(const fw::CommandCall&, Opened&, std::optional<std::uint64_t>,
                                std::uint64_t, std::uint64_t) {
  return pending();
}
fw::CommandReply ordra_pdf_copy(const fw::AppRef&, Opened&, std::optional<std::uint64_t>) {
  return pending();
}
fw::CommandReply ordra_pdf_reveal(const fw::AppRef&, Opened&, std::optional<std::uint64_t>) {
  return pending();
}
fw::CommandReply ordra_pdf_recent(const fw::AppRef&) {
  return pending();
}
fw::CommandReply ordra_pdf_reopen(const fw::AppRef&, Opened&, const std::string&) {
  return pending();
}
fw::CommandReply ordra_pdf_save_as(const fw::AppRef&, std::optional<std::uint64_t>,
                                   std::optional<std::string>) {
  return pending();
}

}  // namespace pdffile
