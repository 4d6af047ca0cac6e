/*
 * Runs the program's driver on a thread of the test process and wraps it as a request and answer
 * client. send() pushes JSON text into the shared DriverInput. Each line the program prints goes
 * into a queue guarded by the Output mutex, and read_answer() takes lines from its front. When
 * drive_program returns, the thread stores the exit code and sets `ended` under that same mutex,
 * which wakes any reader still waiting. finish() closes the input and joins the thread, and the
 * destructor calls it, so dropping the object waits for the run to end.
 */
#include "in_process_program.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "driver.h"
#include "sys/fs.h"

namespace ordra::testing {

namespace {
constexpr auto kAnswerDeadline = std::chrono::minutes(1);
}

sys::KnownFolders known_folders_of(const UserFolders& folders) {
  sys::KnownFolders k;
  k.home = sys::Path(folders.home.string());
  k.data_home = sys::Path(folders.data.string());
  // The documents folder stays unset unless the test folders name one.
  if (folders.documents_named) k.documents = sys::Path(folders.documents.string());
  k.downloads = sys::Path(folders.downloads.string());
  // The work folder is not taken from `folders` but derived from home: for a home of /tmp/u it is
  // /tmp/u/.cache.
  k.work = sys::Path((folders.home / ".cache").string());
  return k;
}

ordra::Options options_for(const UserFolders& folders) {
  ordra::Options options = ordra::compiled_options();
  options.folders = known_folders_of(folders);
  return options;
}

InProcessProgram::InProcessProgram(ordra::Options options, ProgramClient::Options launch)
    : input_(std::make_shared<DriverInput>()) {
  std::vector<std::string> args{"ordra-quarry"};
  for (auto& a : launch.args) args.push_back(std::move(a));
  std::optional<std::string> cwd;
  if (launch.cwd) {
    cwd = launch.cwd->string();
  } else if (auto here = sys::current_dir()) {
    cwd = here->native();
  }
  // The lambda captures its own copy of the shared output pointer, so the print callback and the
  // end-of-run update reach the same Output; `this` is still needed for input_ and code_.
  loop_ = std::thread([this, options = std::move(options), args = std::move(args),
                       cwd = std::move(cwd), output = output_]() mutable {
    int code = drive_program(
        std::move(options), std::move(args), std::move(cwd), input_,
        [output](const std::string& line) {
          {
            std::lock_guard lock(output->mutex);
            output->lines.push_back(line);
          }
          // Waiters are notified after the lock is released, so a woken reader can take the mutex
          // at once.
          output->changed.notify_all();
        },
        WhenBusyAtExit::Return);
    {
      std::lock_guard lock(output->mutex);
      // The code is stored together with `ended` under the output mutex, so anyone who sees the
      // run as ended also sees its code.
      code_ = code;
      output->ended = true;
    }
    output->changed.notify_all();
  });
}

InProcessProgram::~InProcessProgram() {
  finish();
}

void InProcessProgram::send(const nlohmann::json& req) {
  input_->push(req.dump());
}

nlohmann::json InProcessProgram::read_answer() {
  std::unique_lock lock(output_->mutex);
  bool any = output_->changed.wait_for(lock, kAnswerDeadline,
                                       [&] { return !output_->lines.empty() || output_->ended; });
  // wait_for returns the predicate's value, so false here means that neither a line nor the end of
  // the run came within kAnswerDeadline.
  if (!any) throw std::runtime_error("the program gave no answer within a minute");
  // Lines printed before the run ended are still handed out one by one; this throws only once the
  // queue is empty and the run is over.
  if (output_->lines.empty()) throw std::runtime_error("the program ended without an answer");
  std::string line = std::move(output_->lines.front());
  output_->lines.pop_front();
  return nlohmann::json::parse(line);
}

void InProcessProgram::close_input() {
  input_->close();
}

int InProcessProgram::finish() {
  // After the first call the thread is no longer joinable, so a second call, such as the
  // destructor's after an explicit finish(), returns -1.
  if (!loop_.joinable()) return -1;
  // The input is closed before the join so that the loop is not left waiting for more requests.
  input_->close();
  loop_.join();
  std::lock_guard lock(output_->mutex);
  return code_;
}

}  // namespace ordra::testing
