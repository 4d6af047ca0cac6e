/*
 * Tracks, per thread, which call the thread works for, and runs jobs so that an escaping exception
 * becomes that call's error answer. Scopes nest: each one saves the previous call and puts it back
 * when it ends.
 */
#include "framework/call_scope.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace fw {

namespace {
thread_local ReplyChannel::Weak current_call;

void write_to_stderr(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

CallScope::CallScope(ReplyChannel::Weak call) : previous_(std::exchange(current_call, call)) {}

CallScope::~CallScope() {
  current_call = std::move(previous_);
}

ReplyChannel::Weak CallScope::current() {
  return current_call;
}

std::string internal_error_text(std::string_view what) {
  return "internal error: " + std::string(what);
}

void run_guarded(const ReplyChannel::Weak& call, const std::function<void()>& job) noexcept {
  std::string what;
  try {
    // The scope sits inside the try, so unwinding restores the thread's previous call before the
    // failure is reported.
    CallScope scope(call);
    job();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // Reporting may itself run out of memory; then there is nothing left to say.
  try {
    std::string text = internal_error_text(what);
    write_to_stderr(text);
    call.send(CommandReply::error(std::move(text)));
  } catch (...) {
  }
}

}  // namespace fw
