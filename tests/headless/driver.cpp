// Runs the program's real start-up, configuration, permission check and dispatcher on the
// headless host, driven by JSON Lines on standard input; one JSON line answers each request.
// A request with "id" is dispatched at once and its answer, carrying the same "id", comes when
// it is ready; a request without one is answered before the next line is read.
//
//   ordra-headless [--cwd DIR] [-- ARG...]
//
// When the event loop ends normally it writes a last line {"ended": exit code}.
#include "driver.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/channel.h"
#include "framework/testing/headless_host.h"
#include "main/startup.h"
#include "main/window.h"
#include "sys/base64.h"
#include "sys/fs.h"

namespace {

using fw::Json;
using fw::OrderedJson;
using fw::testing::HeadlessHost;

OrderedJson answer_of(const fw::CommandReply& r) {
  switch (r.kind) {
    case fw::CommandReply::Kind::Json:
      return {{"json", OrderedJson::parse(r.text)}};
    case fw::CommandReply::Kind::Raw:
      return {{"raw", sys::base64_encode(r.raw.view())}};
    case fw::CommandReply::Kind::Error:
      break;
  }
  return {{"error", r.text}};
}

using ordra::testing::DriverInput;

struct Driver {
  HeadlessHost* host = nullptr;
  bool exit_requested = false;
  std::shared_ptr<DriverInput> input;
  std::function<void(const std::string&)> out;
  std::mutex out_mutex;  // one answer line at a time
  std::atomic<int> in_flight{0};
  // Kept once the loop has begun, so that the caller can wait for the work still under way.
  fw::AppRef app_ref;

  void write(const OrderedJson& answer) {
    std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(out_mutex);
    out(line);
  }

  // The call of a request, or a bad_request answer.
  std::optional<OrderedJson> prepare(fw::App& app, const Json& req, fw::IncomingCall& in) {
    fw::AppRef ref = app.ref();
    in.name = req["call"].get<std::string>();
    in.key = req.contains("key") ? req["key"].get<std::string>() : ref.call_key();
    in.window = req.contains("window") ? req["window"].get<std::string>() : "main";
    in.webview = in.window;
    if (req.contains("url")) {
      in.url = req["url"].get<std::string>();
    } else if (auto w = host->window("main")) {
      in.url = w->spec.url.text;
    }
    if (req.contains("raw")) {
      auto bytes = sys::base64_decode(req["raw"].get<std::string>(), sys::Base64Check::Lenient);
      if (!bytes) return OrderedJson{{"bad_request", "raw is not base64"}};
      in.body = fw::Buffer::copy_of(*bytes);
    } else {
      in.body = req.contains("args") ? req["args"] : Json::object();
    }
    if (req.contains("headers")) {
      for (auto& [k, v] : req["headers"].items()) in.headers.add(k, v.get<std::string>());
    }
    return std::nullopt;
  }

  // Without "id": the answer, before the next line is read.
  OrderedJson call(fw::App& app, const Json& req) {
    fw::IncomingCall in;
    if (auto bad = prepare(app, req, in)) return *bad;
    auto slot = std::make_shared<std::pair<std::mutex, std::optional<fw::CommandReply>>>();
    in.reply = fw::ReplyChannel(
        [slot, h = host](fw::CommandReply r) {
          {
            std::lock_guard lock(slot->first);
            slot->second = std::move(r);
          }
          h->post([] {});  // wakes the loop
        },
        [h = host](std::size_t n) { return h->allocate_answer(n); });
    app.handle_call(std::move(in));
    host->run_until([&] {
      std::lock_guard lock(slot->first);
      return slot->second.has_value();
    });
    return answer_of(*slot->second);
  }

  // With "id": dispatched at once; the answer line comes whenever the call ends.
  std::optional<OrderedJson> call_with_id(fw::App& app, const Json& req, const Json& id) {
    fw::IncomingCall in;
    if (auto bad = prepare(app, req, in)) return bad;
    ++in_flight;
    in.reply = fw::ReplyChannel([this, id](fw::CommandReply r) {
      OrderedJson answer{{"id", id}};
      answer.update(answer_of(r));
      write(answer);
      --in_flight;
      host->post([] {});
    });
    app.handle_call(std::move(in));
    return std::nullopt;
  }

  OrderedJson dialog(const Json& req) {
    std::vector<HeadlessHost::DialogAnswer> answers;
    for (const auto& a : req["dialog"]) {
      if (a.is_string()) {
        answers.emplace_back(a.get<std::string>());
      } else if (a.is_boolean()) {
        answers.emplace_back(a.get<bool>());
      } else {
        answers.emplace_back(std::monostate{});
      }
    }
    host->queue_dialog_answers(std::move(answers));
    return {{"ok", true}};
  }

  OrderedJson about() {
    auto w = host->window("main");
    if (!w) return {{"start", nullptr}, {"title", nullptr}, {"scripts", OrderedJson::array()}};
    return {{"start", w->spec.url.text}, {"title", w->title}, {"scripts", w->spec.init_scripts}};
  }

  // The answer of a line; none when it comes later (a call with "id").
  std::optional<OrderedJson> handle(fw::App& app, const Json& req, const Json* id) {
    try {
      if (req.contains("call") && req["call"].is_string()) {
        if (id) return call_with_id(app, req, *id);
        return call(app, req);
      }
      if (req.contains("dialog") && req["dialog"].is_array()) return dialog(req);
      if (req.contains("second_launch") && req["second_launch"].is_object()) {
        const Json& s = req["second_launch"];
        app.second_launch(s.value("args", std::vector<std::string>{}), s.value("cwd", ""));
        return OrderedJson{{"ok", true}};
      }
      if (req.value("events", false)) {
        app.ref().drain();
        host->run_pending();
        return OrderedJson{{"events", host->take_events()}};
      }
      if (req.value("about", false)) return about();
      if (req.value("exit", false)) {
        exit_requested = true;
        return OrderedJson{{"ok", true}};
      }
    } catch (const Json::exception& e) {
      return OrderedJson{{"bad_request", e.what()}};
    }
    return OrderedJson{{"bad_request", "unknown request"}};
  }

  void handle_line(fw::App& app, const std::string& line) {
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
      write({{"bad_request", "not a JSON object"}});
      return;
    }
    const Json* id = req.contains("id") ? &req["id"] : nullptr;
    auto answer = handle(app, req, id);
    if (!answer) return;
    if (id) {
      OrderedJson with_id{{"id", *id}};
      with_id.update(*answer);
      answer = std::move(with_id);
    }
    write(*answer);
  }

  std::optional<std::string> next_line() {
    std::optional<std::string> line;
    host->run_until([&] { return input->next(line); });
    return line;
  }

  void loop(fw::App& app) {
    app_ref = app.ref();
    input->attach(host);
    while (!exit_requested) {
      auto line = next_line();
      if (!line) {
        // End of input: the calls already started still answer.
        host->run_until([&] { return in_flight.load() == 0; });
        break;
      }
      handle_line(app, *line);
    }
    input->attach(nullptr);
  }
};

}  // namespace

namespace ordra::testing {

void DriverInput::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  wake();
}

void DriverInput::close() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  wake();
}

void DriverInput::attach(fw::testing::HeadlessHost* host) {
  {
    std::lock_guard lock(mutex_);
    host_ = host;
  }
  wake();  // lines may have come before the loop began
}

bool DriverInput::next(std::optional<std::string>& line) {
  std::lock_guard lock(mutex_);
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }
  return ended_;
}

void DriverInput::wake() {
  std::lock_guard lock(mutex_);
  if (host_) host_->post([] {});
}

int drive_program(Options options, std::vector<std::string> args, std::optional<std::string> cwd,
                  std::shared_ptr<DriverInput> input, std::function<void(const std::string&)> out,
                  WhenBusyAtExit when_busy) {
  Driver driver;
  driver.input = std::move(input);
  driver.out = std::move(out);
  HeadlessHost host([&](fw::App& app) { driver.loop(app); });
  driver.host = &host;
  int code =
      ordra::run_program(host, std::move(options), std::move(args), std::move(cwd), when_busy);
  // The process goes on: the host stays until what still runs has ended, and the application
  // goes before its host.
  if (driver.app_ref) host.run_until([&] { return driver.app_ref.idle(); });
  driver.app_ref = fw::AppRef();
  return code;
}

int run_headless_driver(int argc, char** argv, Options options) {
  std::optional<std::string> cwd;
  std::vector<std::string> args{argv[0]};
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cwd" && i + 1 < argc) {
      cwd = argv[++i];
    } else if (a == "--") {
      ++i;
      break;
    } else {
      std::cerr << "usage: ordra-headless [--cwd DIR] [-- ARG...]\n";
      return 2;
    }
  }
  for (; i < argc; ++i) args.emplace_back(argv[i]);
  if (!cwd) {
    if (auto here = sys::current_dir()) cwd = here->native();
  }

  // The client may have stopped reading by the time the last line is written.
  std::signal(SIGPIPE, SIG_IGN);
  // Large raw bodies arrive as long lines: read them in blocks, not byte by byte.
  std::ios::sync_with_stdio(false);
  // Input is read on a thread of its own; a read must not flush the output behind the lock.
  std::cin.tie(nullptr);
  auto input = std::make_shared<DriverInput>();
  std::thread([input] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty()) input->push(std::move(line));
    }
    input->close();
  }).detach();  // may stay blocked in a read; the process ends without waiting for it
  int code = drive_program(
      std::move(options), std::move(args), std::move(cwd), input,
      [](const std::string& line) { std::cout << line << '\n'
                                              << std::flush; },
      WhenBusyAtExit::EndProcess);
  // Only a run whose event loop ended normally, with nothing left running, says so.
  std::cout << "{\"ended\":" << code << "}\n" << std::flush;
  return code;
}

}  // namespace ordra::testing
