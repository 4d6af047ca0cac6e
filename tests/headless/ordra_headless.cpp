// Runs the program's real start-up, configuration, permission check and dispatcher on the
// headless host, driven by JSON Lines on standard input; one JSON line answers each request.
//
//   ordra-headless [--cwd DIR] [-- ARG...]
//
// When the event loop ends normally it writes a last line {"ended": exit code}.
#include <unistd.h>

#include <csignal>

#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base64.h"
#include "framework/app.h"
#include "framework/channel.h"
#include "framework/testing/headless_host.h"
#include "main/startup.h"
#include "main/window.h"
#include "sys/fs.h"

namespace {

using fw::Json;
using fw::OrderedJson;
using fw::testing::HeadlessHost;

struct Driver {
  HeadlessHost* host = nullptr;
  bool exit_requested = false;

  OrderedJson call(fw::App& app, const Json& req) {
    fw::AppRef ref = app.ref();
    fw::IncomingCall in;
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
      auto bytes = ordra::testing::base64_decode(req["raw"].get<std::string>());
      if (!bytes) return {{"bad_request", "raw is not base64"}};
      in.body = fw::Buffer::copy_of(*bytes);
    } else {
      in.body = req.contains("args") ? req["args"] : Json::object();
    }
    if (req.contains("headers")) {
      for (auto& [k, v] : req["headers"].items()) in.headers.add(k, v.get<std::string>());
    }
    auto slot = std::make_shared<std::pair<std::mutex, std::optional<fw::CommandReply>>>();
    in.reply = fw::ReplyChannel([slot, h = host](fw::CommandReply r) {
      {
        std::lock_guard lock(slot->first);
        slot->second = std::move(r);
      }
      h->post([] {});  // wakes the loop
    });
    app.handle_call(std::move(in));
    host->run_until([&] {
      std::lock_guard lock(slot->first);
      return slot->second.has_value();
    });
    fw::CommandReply r = std::move(*slot->second);
    switch (r.kind) {
      case fw::CommandReply::Kind::Json:
        return {{"json", OrderedJson::parse(r.text)}};
      case fw::CommandReply::Kind::Raw:
        return {{"raw", ordra::testing::base64_encode(r.raw.view())}};
      case fw::CommandReply::Kind::Error:
        break;
    }
    return {{"error", r.text}};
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

  OrderedJson handle(fw::App& app, const std::string& line) {
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return {{"bad_request", "not a JSON object"}};
    try {
      if (req.contains("call") && req["call"].is_string()) return call(app, req);
      if (req.contains("dialog") && req["dialog"].is_array()) return dialog(req);
      if (req.contains("second_launch") && req["second_launch"].is_object()) {
        const Json& s = req["second_launch"];
        app.second_launch(s.value("args", std::vector<std::string>{}), s.value("cwd", ""));
        return {{"ok", true}};
      }
      if (req.value("events", false)) {
        app.ref().drain();
        host->run_pending();
        return {{"events", host->take_events()}};
      }
      if (req.value("about", false)) return about();
      if (req.value("exit", false)) {
        exit_requested = true;
        return {{"ok", true}};
      }
    } catch (const Json::exception& e) {
      return {{"bad_request", e.what()}};
    }
    return {{"bad_request", "unknown request"}};
  }

  void loop(fw::App& app) {
    std::string line;
    while (!exit_requested && std::getline(std::cin, line)) {
      if (line.empty()) continue;
      std::cout << handle(app, line).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n'
                << std::flush;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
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
  Driver driver;
  HeadlessHost host([&](fw::App& app) { driver.loop(app); });
  driver.host = &host;
  // Large raw bodies arrive as long lines: read them in blocks, not byte by byte.
  std::ios::sync_with_stdio(false);
  int code = ordra::run_program(host, std::move(args), cwd);
  // Only a run whose event loop ended normally says so.
  std::cout << "{\"ended\":" << code << "}\n" << std::flush;
  return code;
}
