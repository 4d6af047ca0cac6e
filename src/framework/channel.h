// The command channel's view of one page call before any check.
#pragma once

#include <string>
#include <variant>

#include "framework/buffer.h"
#include "framework/command.h"
#include "framework/json.h"

namespace fw {

struct IncomingCall {
  std::string key;      // the call key the page presented
  std::string name;     // command name as sent
  std::string window;   // label of the calling window
  std::string webview;  // label of the calling web view
  std::string url;      // the calling page's address (its origin suffices)
  std::variant<Json, Buffer> body;
  Headers headers;
  ReplyChannel reply;
};

}  // namespace fw
