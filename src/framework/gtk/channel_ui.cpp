#include "framework/gtk/channel_ui.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>

#include "framework/channel.h"
#include "framework/gtk/main_loop.h"
#include "framework/gtk/memfd.h"
#include "framework/gtk/protocol.h"
#include "framework/gtk/raw_answer.h"
#include "sys/error.h"

namespace fw::gtk {

namespace {

void send_reply(WebKitUserMessage* message, const protocol::Reply& reply, int fd) {
  GUnixFDList* fds = nullptr;
  if (fd >= 0) fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor over
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new_with_fd_list(protocol::kReply, protocol::encode_reply(reply), fds));
  g_clear_object(&fds);
}

// One call's way back. Whatever happens to the call, the message gets exactly one reply: the
// command's answer, or an error when the call is dropped unanswered.
class Answer {
 public:
  Answer(const State& state, WebKitUserMessage* message)
      : state_(state), message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    WebKitUserMessage* message = message_;
    bool replied = replied_;
    // The last holder may be any thread; the message belongs to the main loop.
    auto finish = [message, replied] {
      if (!replied) send_reply(message, {protocol::ReplyKind::Error, "no answer"}, -1);
      g_object_unref(message);
    };
    if (state_.on_main_thread()) {
      finish();
    } else {
      post_to_main(finish);
    }
  }

  RawAnswer& memory() { return memory_; }

  // Any thread: the raw bytes are sealed here, the reply is sent from the main loop.
  void send(CommandReply reply, const std::shared_ptr<Answer>& self) {
    protocol::Reply out{protocol::ReplyKind::Json, std::move(reply.text)};
    int fd = -1;
    if (reply.kind == CommandReply::Kind::Error) out.kind = protocol::ReplyKind::Error;
    if (reply.kind == CommandReply::Kind::Raw) {
      fd = memory_.seal(std::move(reply.raw));
      out.kind = fd >= 0 ? protocol::ReplyKind::Raw : protocol::ReplyKind::Error;
      if (fd < 0) out.text = sys::os_error_text(errno);
    }
    auto deliver = [self, out = std::move(out), fd] {
      self->replied_ = true;
      send_reply(self->message_, out, fd);
    };
    if (state_.on_main_thread()) {
      deliver();
    } else {
      post_to_main(std::move(deliver));
    }
  }

 private:
  const State& state_;
  WebKitUserMessage* message_;
  RawAnswer memory_;
  bool replied_ = false;  // main-loop thread only
};

// The raw body: a sealed memory file, mapped read-only; the mapping goes with the buffer.
sys::Result<Buffer> map_body(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return sys::fail("bad call");
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return sys::fail("bad call");
  std::int64_t size = memfd::size_of(fd);
  if (!memfd::is_sealed(fd) || size < 0) {
    close(fd);
    return sys::fail("bad call");
  }
  if (size == 0) {
    close(fd);
    return Buffer();
  }
  const std::uint8_t* map = memfd::map_sealed(fd, static_cast<std::size_t>(size));
  close(fd);
  if (!map) return sys::os_error();
  auto length = static_cast<std::size_t>(size);
  return Buffer::adopt(const_cast<std::uint8_t*>(map), length,
                       [map, length] { memfd::unmap(const_cast<std::uint8_t*>(map), length); });
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), protocol::kCall) != 0) return FALSE;
  auto answer = std::make_shared<Answer>(state, message);

  auto call = protocol::decode_call(webkit_user_message_get_parameters(message));
  if (!call) {
    answer->send(CommandReply::error("bad call"), answer);
    return TRUE;
  }
  IncomingCall in;
  if (call->raw) {
    auto body = map_body(message);
    if (!body) {
      answer->send(CommandReply::error(body.error()), answer);
      return TRUE;
    }
    in.body = std::move(*body);
  } else {
    Json json = Json::parse(call->json, nullptr, false);
    if (json.is_discarded()) {
      answer->send(CommandReply::error("bad call"), answer);
      return TRUE;
    }
    in.body = std::move(json);
  }
  in.key = std::move(call->key);
  in.name = std::move(call->name);
  in.url = std::move(call->origin);
  for (auto& [name, value] : call->headers) in.headers.add(std::move(name), std::move(value));
  if (const WindowEntry* entry = state.by_view(view)) {
    in.window = entry->label;
    in.webview = entry->webview_label;
  }
  in.reply = ReplyChannel([answer](CommandReply reply) { answer->send(std::move(reply), answer); },
                          [answer](std::size_t size) { return answer->memory().allocate(size); });
  answer.reset();  // from here the reply channel owns the way back
  state.app->handle_call(std::move(in));
  return TRUE;
}

}  // namespace

void connect_channel(State& state, WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &state);
}

}  // namespace fw::gtk
