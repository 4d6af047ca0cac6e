#include "framework/gtk/channel_ui.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <utility>

#include "framework/call_queue.h"
#include "framework/channel.h"
#include "framework/gtk/answer_pool.h"
#include "framework/gtk/main_loop.h"
#include "framework/gtk/memfd.h"
#include "framework/gtk/protocol.h"
#include "sys/error.h"

namespace fw::gtk {

namespace {

constexpr sys::FixedError kBadCall{sys::ErrorKind::invalid, "bad call"};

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
  Answer(const State& state, WebKitUserMessage* message, std::shared_ptr<AnswerPool> memory)
      : state_(state),
        message_(WEBKIT_USER_MESSAGE(g_object_ref(message))),
        memory_(std::move(memory)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    WebKitUserMessage* message = message_;
    bool replied = replied_;
    // The last holder may be any thread; the message belongs to the main loop.
    auto finish = [message, replied] {
      if (!replied)
        send_reply(message, {protocol::ReplyKind::Error, "dropped without an answer"}, -1);
      g_object_unref(message);
    };
    if (state_.on_main_thread()) {
      finish();
    } else {
      post_to_main(finish);
    }
  }

  AnswerPool& memory() { return *memory_; }

  // Any thread: the raw bytes are sealed here, the reply is sent from the main loop.
  void send(CommandReply reply, const std::shared_ptr<Answer>& self) {
    protocol::Reply out{protocol::ReplyKind::Json, std::move(reply.text)};
    int fd = -1;
    if (reply.kind == CommandReply::Kind::Error) out.kind = protocol::ReplyKind::Error;
    if (reply.kind == CommandReply::Kind::Raw) {
      SharedAnswer shared = memory_->share(std::move(reply.raw));
      fd = shared.fd;
      out.kind = fd >= 0 ? protocol::ReplyKind::Raw : protocol::ReplyKind::Error;
      if (fd < 0) out.text = sys::os_error_text(errno);
      out.length = shared.length;
      out.token = shared.token;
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
  std::shared_ptr<AnswerPool> memory_;
  bool replied_ = false;  // main-loop thread only
};

// The message's only file descriptor, a sealed memory file, and its size.
struct SealedFile {
  int fd = -1;
  std::size_t size = 0;
};

sys::Result<SealedFile> sealed_file(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return sys::fail(kBadCall);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return sys::fail(kBadCall);
  std::int64_t size = memfd::size_of(fd);
  if (!memfd::is_sealed(fd) || size < 0) {
    close(fd);
    return sys::fail(kBadCall);
  }
  return SealedFile{fd, static_cast<std::size_t>(size)};
}

// A sealed file mapped read-only; the mapping goes with the buffer. Takes the descriptor over.
sys::Result<Buffer> map_file(SealedFile file) {
  if (file.size == 0) {
    close(file.fd);
    return Buffer();
  }
  const std::uint8_t* map = memfd::map_sealed(file.fd, file.size);
  int error = errno;
  close(file.fd);
  if (!map) return sys::os_error(error);
  auto length = file.size;
  return Buffer::adopt(const_cast<std::uint8_t*>(map), length,
                       [map, length] { memfd::unmap(const_cast<std::uint8_t*>(map), length); });
}

// Reads and parses a JSON text from a sealed file, on the blocking pool.
std::function<sys::Result<Json>()> read_json_later(SealedFile file) {
  auto fd = std::shared_ptr<int>(new int(file.fd), [](int* p) {
    if (*p >= 0) close(*p);
    delete p;
  });
  std::size_t size = file.size;
  return [fd, size]() -> sys::Result<Json> {
    auto text = map_file({std::exchange(*fd, -1), size});
    if (!text) return tl::unexpected(text.error());
    auto json = CallQueue::parse(text->view());
    if (!json) return sys::fail(kBadCall);
    return std::move(*json);
  };
}

CallQueue& queue_of(State& state) {
  if (!state.calls) {
    App* app = state.app;
    AppRef ref = app->ref();
    state.calls = std::make_unique<CallQueue>(
        [app](IncomingCall call) { app->handle_call(std::move(call)); },
        [](CallQueue::Job job) { post_to_main(std::move(job)); },
        [ref](CallQueue::Job job) { ref.spawn_blocking(std::move(job)); });
  }
  return *state.calls;
}

constexpr const char* kPoolKey = "ordra-answer-pool";

// The raw-answer memory of a view, made with its first call and gone with the view.
std::shared_ptr<AnswerPool> pool_of(WebKitWebView* view) {
  auto* pool =
      static_cast<std::shared_ptr<AnswerPool>*>(g_object_get_data(G_OBJECT(view), kPoolKey));
  if (!pool) {
    pool = new std::shared_ptr<AnswerPool>(std::make_shared<AnswerPool>());
    g_object_set_data_full(G_OBJECT(view), kPoolKey, pool,
                           [](gpointer p) { delete static_cast<std::shared_ptr<AnswerPool>*>(p); });
  }
  return *pool;
}

void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // Answers lent to the dead process never come back.
  pool_of(view)->drop_shared();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A new document may live in a new web process, and the old one's replies may never arrive.
  // Dropping is always safe: a dropped file is never written again, so a reader still holding
  // it reads what it was sent.
  if (event == WEBKIT_LOAD_COMMITTED) pool_of(view)->drop_shared();
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto& state = *static_cast<State*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, protocol::kReleased) == 0) {
    if (auto token = protocol::decode_released(webkit_user_message_get_parameters(message))) {
      pool_of(view)->release(*token);
    }
    return TRUE;
  }
  if (g_strcmp0(name, protocol::kCall) != 0) return FALSE;
  auto answer = std::make_shared<Answer>(state, message, pool_of(view));
  GVariant* params = webkit_user_message_get_parameters(message);

  // Who calls decides first: a refused call costs no more than its refusal, whatever its body.
  auto head = protocol::decode_head(params);
  if (!head) {
    answer->send(CommandReply::error(kBadCall), answer);
    return TRUE;
  }
  IncomingCall in;
  if (const WindowEntry* entry = state.by_view(view)) {
    in.window = entry->label;
    in.webview = entry->webview_label;
  }
  if (auto ok = state.app->admit(head->key, head->name, in.window, head->origin); !ok) {
    answer->send(CommandReply::error(ok.error()), answer);
    return TRUE;
  }

  auto call = protocol::decode_call(params);
  if (!call) {
    answer->send(CommandReply::error(kBadCall), answer);
    return TRUE;
  }
  in.key = std::move(call->head.key);
  in.name = std::move(call->head.name);
  in.url = std::move(call->head.origin);
  for (auto& [name, value] : call->headers) in.headers.add(std::move(name), std::move(value));
  in.reply = ReplyChannel([answer](CommandReply reply) { answer->send(std::move(reply), answer); },
                          [answer](std::size_t size) { return answer->memory().allocate(size); });

  CallQueue& queue = queue_of(state);
  if (call->body == protocol::BodyKind::Json && call->json.size() > protocol::kInlineJsonLimit) {
    // The extension sends long texts as files; a long text in the message is read the same way.
    answer.reset();
    auto text = std::make_shared<std::string>(std::move(call->json));
    queue.push_reading(std::move(in), [text]() -> sys::Result<Json> {
      auto json = CallQueue::parse(*text);
      if (!json) return sys::fail(kBadCall);
      return std::move(*json);
    });
    return TRUE;
  }
  if (call->body == protocol::BodyKind::Json) {
    auto json = CallQueue::parse(call->json);
    if (!json) {
      answer->send(CommandReply::error(kBadCall), answer);
      return TRUE;
    }
    in.body = std::move(*json);
    answer.reset();  // from here the reply channel owns the way back
    queue.push(std::move(in));
    return TRUE;
  }
  auto file = sealed_file(message);
  if (!file) {
    answer->send(CommandReply::error(file.error()), answer);
    return TRUE;
  }
  answer.reset();
  if (call->body == protocol::BodyKind::JsonFile) {
    queue.push_reading(std::move(in), read_json_later(*file));
    return TRUE;
  }
  auto body = map_file(*file);
  if (!body) {
    in.reply.send(CommandReply::error(body.error()));
    return TRUE;
  }
  in.body = std::move(*body);
  queue.push(std::move(in));
  return TRUE;
}

}  // namespace

void connect_channel(State& state, WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace fw::gtk
