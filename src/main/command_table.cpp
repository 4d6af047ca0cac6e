/*
 * Each run_ function decodes its named arguments in order, rejects the call at the first one that
 * fails, and otherwise answers with its command's result. kTable ties each of the 21 command names
 * to its runner and to whether it runs on the event loop or in a spawned task; dispatch_command
 * finds the row by name. The splitting and PDF save-as runners pass c.reply on, so their commands
 * answer later from their own work. The two AI rows that run as tasks point straight at their
 * commands, with no local runner.
 */
#include <array>

#include "ai/chat.h"
#include "ai/folder.h"
#include "ai/import.h"
#include "aiget/command.h"
#include "docfolder/commands.h"
#include "framework/args.h"
#include "ifcsplit/command.h"
#include "main/dispatch.h"
#include "main/window.h"
#include "pdffile/commands.h"
#include "update/command.h"

namespace ordra {

namespace {

using fw::CommandCall;
using fw::CommandReply;

// Rejects the call with a decoder's text and tells the caller to stop.
template <typename T>
bool failed(const CommandCall& call, const sys::Result<T>& r) {
  // Returns true after rejecting, so the caller returns without answering a second time; false
  // leaves the value for the caller to dereference.
  if (r) return false;
  call.reject(r.error());
  return true;
}

// The opened-PDF registry is kept in app-wide state and shared by every PDF command that uses it.
pdffile::Opened& opened(const CommandCall& c) {
  return c.app.state<pdffile::Opened>();
}

void run_ai_get(const CommandCall& c) {
  auto action = fw::arg_text(c, "action");
  if (failed(c, action)) return;
  c.answer(CommandReply::json_text(
      aiget::ordra_ai_get(c.app, c.app.state<aiget::PackDownload>(), *action)));
}

void run_ai_ready(const CommandCall& c) {
  c.answer(CommandReply::json_text(ai::serialize_ai_status(ai::ai_status(c.app))));
}

void run_delete(const CommandCall& c) {
  auto path = fw::arg_text(c, "path");
  if (failed(c, path)) return;
  c.answer(docfolder::ordra_delete(c.app, *path));
}

void run_folder(const CommandCall& c) {
  c.answer(docfolder::ordra_folder(c.app));
}

void run_ifc_split(const CommandCall& c) {
  auto path = fw::arg_text(c, "path");
  if (failed(c, path)) return;
  // Hands over c.reply instead of answering here: the split answers when it ends, which is why its
  // row runs as a task.
  ifcsplit::ordra_ifc_split(c.app, *path, c.reply);
}

void run_list(const CommandCall& c) {
  auto dir = fw::arg_text(c, "dir");
  if (failed(c, dir)) return;
  c.answer(docfolder::ordra_list(c.app, *dir));
}

void run_pdf_copy(const CommandCall& c) {
  auto& reg = opened(c);
  auto n = fw::arg_optional_u64(c, "n");
  if (failed(c, n)) return;
  c.answer(pdffile::ordra_pdf_copy(c.app, reg, *n));
}

void run_pdf_count(const CommandCall& c) {
  c.answer(pdffile::ordra_pdf_count(opened(c)));
}

void run_pdf_opened(const CommandCall& c) {
  auto& reg = opened(c);
  auto n = fw::arg_optional_u64(c, "n");
  if (failed(c, n)) return;
  c.answer(pdffile::ordra_pdf_opened(reg, *n));
}

void run_pdf_read(const CommandCall& c) {
  // n may be absent while at and len are required; a bad at is reported before len is looked at.
  auto& reg = opened(c);
  auto n = fw::arg_optional_u64(c, "n");
  if (failed(c, n)) return;
  auto at = fw::arg_u64(c, "at");
  if (failed(c, at)) return;
  auto len = fw::arg_u64(c, "len");
  if (failed(c, len)) return;
  c.answer(pdffile::ordra_pdf_read(c, reg, *n, *at, *len));
}

void run_pdf_recent(const CommandCall& c) {
  c.answer(pdffile::ordra_pdf_recent(c.app));
}

void run_pdf_reopen(const CommandCall& c) {
  auto& reg = opened(c);
  auto rec = fw::arg_text(c, "rec");
  if (failed(c, rec)) return;
  c.answer(pdffile::ordra_pdf_reopen(c.app, reg, *rec));
}

void run_pdf_reveal(const CommandCall& c) {
  auto& reg = opened(c);
  auto n = fw::arg_optional_u64(c, "n");
  if (failed(c, n)) return;
  c.answer(pdffile::ordra_pdf_reveal(c.app, reg, *n));
}

void run_pdf_save_as(const CommandCall& c) {
  auto n = fw::arg_optional_u64(c, "n");
  if (failed(c, n)) return;
  auto name = fw::arg_optional_text(c, "name");
  if (failed(c, name)) return;
  // Like the split, the save receives c.reply and answers by itself.
  pdffile::ordra_pdf_save_as(c.app, *n, *name, c.reply);
}

void run_pdf_write(const CommandCall& c) {
  c.answer(pdffile::ordra_pdf_write(c, opened(c)));
}

void run_read(const CommandCall& c) {
  auto path = fw::arg_text(c, "path");
  if (failed(c, path)) return;
  auto at = fw::arg_u64(c, "at");
  if (failed(c, at)) return;
  auto len = fw::arg_u64(c, "len");
  if (failed(c, len)) return;
  c.answer(docfolder::ordra_read(c, *path, *at, *len));
}

void run_show(const CommandCall& c) {
  auto path = fw::arg_text(c, "path");
  if (failed(c, path)) return;
  c.answer(docfolder::ordra_show(c.app, *path));
}

void run_update(const CommandCall& c) {
  auto action = fw::arg_text(c, "action");
  if (failed(c, action)) return;
  c.answer(update::ordra_update(c.app, *action, main_window_label));
}

void run_write(const CommandCall& c) {
  c.answer(docfolder::ordra_write(c));
}

// The rows follow kCommandNames order; the lookup takes the first match, so a name listed twice
// would only reach its first row.
constexpr std::array<CommandRow, 21> kTable = {{
    {"ordra_ai", Runs::Task, ai::ordra_ai},
    {"ordra_ai_add", Runs::Task, ai::ordra_ai_add},
    {"ordra_ai_get", Runs::EventLoop, run_ai_get},
    {"ordra_ai_ready", Runs::EventLoop, run_ai_ready},
    {"ordra_delete", Runs::EventLoop, run_delete},
    {"ordra_folder", Runs::EventLoop, run_folder},
    {"ordra_ifc_split", Runs::Task, run_ifc_split},
    {"ordra_list", Runs::EventLoop, run_list},
    {"ordra_pdf_copy", Runs::EventLoop, run_pdf_copy},
    {"ordra_pdf_count", Runs::EventLoop, run_pdf_count},
    {"ordra_pdf_opened", Runs::EventLoop, run_pdf_opened},
    {"ordra_pdf_read", Runs::EventLoop, run_pdf_read},
    {"ordra_pdf_recent", Runs::EventLoop, run_pdf_recent},
    {"ordra_pdf_reopen", Runs::EventLoop, run_pdf_reopen},
    {"ordra_pdf_reveal", Runs::EventLoop, run_pdf_reveal},
    {"ordra_pdf_save_as", Runs::Task, run_pdf_save_as},
    {"ordra_pdf_write", Runs::EventLoop, run_pdf_write},
    {"ordra_read", Runs::EventLoop, run_read},
    {"ordra_show", Runs::EventLoop, run_show},
    {"ordra_update", Runs::EventLoop, run_update},
    {"ordra_write", Runs::EventLoop, run_write},
}};

}  // namespace

std::span<const CommandRow> command_table() {
  return kTable;
}

bool dispatch_command(fw::CommandCall call) {
  for (const auto& row : kTable) {
    if (row.name != call.name) continue;
    // EventLoop rows run on the caller's thread before dispatch returns.
    if (row.runs == Runs::EventLoop) {
      row.run(call);
    } else {
      // The task owns the call; nothing keeps or waits for it.
      fw::AppRef app = call.app;
      app.spawn([run = row.run, c = std::move(call)] { run(c); });
    }
    return true;
  }
  // Unknown names are left unanswered for the caller to handle.
  return false;
}

}  // namespace ordra
