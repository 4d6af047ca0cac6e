// The web-process extension: WebKitGTK loads it into every web process of the program. It gives
// every frame one function, window.__ordraInvoke(name, body, options), and carries each call to
// the program as a user message together with the per-launch call key and the origin that the
// frame's document had when its window object was created.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "framework/gtk/fresh_memory.h"
#include "framework/gtk/memfd.h"
#include "framework/gtk/protocol.h"

namespace {

namespace memfd = fw::gtk::memfd;
namespace protocol = fw::gtk::protocol;

// The call key from the program's initialization data. It lives only in this library's
// memory, never in a script that a page could read.
std::string g_call_key;
// A world of our own, where page scripts cannot redefine what self.origin answers.
WebKitScriptWorld* g_origin_world = nullptr;

// What one frame's function is bound to, fixed when the frame's window object was created.
struct Binding {
  WebKitFrame* frame = nullptr;  // strong reference
  GWeakRef page;
  std::string origin;
};

void free_binding(gpointer data) {
  auto* b = static_cast<Binding*>(data);
  g_object_unref(b->frame);
  g_weak_ref_clear(&b->page);
  delete b;
}

// The settle functions of one call's Promise, kept until the program answers.
struct Pending {
  JSCContext* context = nullptr;
  JSCValue* resolve = nullptr;
  JSCValue* reject = nullptr;
  WebKitWebPage* page = nullptr;  // where a raw answer's file is handed back
  ~Pending() {
    g_clear_object(&resolve);
    g_clear_object(&reject);
    g_clear_object(&context);
    g_clear_object(&page);
  }
};

void capture_settlers(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (!p->resolve) p->resolve = JSC_VALUE(g_object_ref(resolve));
  if (!p->reject) p->reject = JSC_VALUE(g_object_ref(reject));
}

// A new Promise of `context` whose settle functions land in `p`; null when that fails.
JSCValue* new_promise(JSCContext* context, Pending* p) {
  JSCValue* ctor = jsc_context_get_value(context, "Promise");
  JSCValue* executor =
      jsc_value_new_function(context, nullptr, G_CALLBACK(capture_settlers), p, nullptr,
                             G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* promise = nullptr;
  if (jsc_value_is_constructor(ctor)) {
    promise = jsc_value_constructor_call(ctor, JSC_TYPE_VALUE, executor, G_TYPE_NONE);
  }
  g_object_unref(executor);
  g_object_unref(ctor);
  jsc_context_clear_exception(context);
  if (!p->resolve || !p->reject) g_clear_object(&promise);
  return promise;
}

// Settles the call's Promise with `value` (taken over) and ends the call.
void settle(Pending* p, bool ok, JSCValue* value) {
  JSCValue* result =
      jsc_value_function_call(ok ? p->resolve : p->reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(value);
  jsc_context_clear_exception(p->context);
  delete p;
}

// The text may hold NUL bytes (a command name as the page sent it): it goes over whole.
void reject_with(Pending* p, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  settle(p, false, jsc_value_new_string_from_bytes(p->context, bytes));
  g_bytes_unref(bytes);
}

// A raw answer: the first `length` bytes of the file are read once into a new ArrayBuffer of
// the page's engine (never an ArrayBuffer over outside memory: the engine refuses that). Then
// the file goes back to the program, which reuses it for a later answer.
void resolve_raw(Pending* p, WebKitUserMessage* reply, const protocol::Reply& answer) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  std::int64_t size = fd >= 0 ? memfd::size_of(fd) : -1;
  bool ok = fd >= 0 && memfd::is_answer_file(fd) && size >= 0 &&
            answer.length <= static_cast<std::uint64_t>(size);
  JSCValue* bytes = nullptr;
  if (ok) {
    bytes = jsc_value_new_typed_array(p->context, JSC_TYPED_ARRAY_UINT8,
                                      static_cast<gsize>(answer.length));
    ok = bytes != nullptr;
  }
  if (ok && answer.length > 0) {
    gsize elements = 0;
    void* into = jsc_value_typed_array_get_data(bytes, &elements);
    if (into && elements == answer.length) {
      fw::gtk::prepare_fresh_memory(into, static_cast<std::size_t>(answer.length));
    }
    ok = into && elements == answer.length &&
         memfd::read_at(fd, into, static_cast<std::size_t>(answer.length), 0) ==
             static_cast<std::int64_t>(answer.length);
  }
  if (fd >= 0) close(fd);
  if (answer.token != 0 && p->page) {
    webkit_web_page_send_message_to_view(
        p->page,
        webkit_user_message_new(protocol::kReleased, protocol::encode_released(answer.token)),
        nullptr, nullptr, nullptr);
  }
  if (!ok) {
    g_clear_object(&bytes);
    jsc_context_clear_exception(p->context);
    reject_with(p, "bad answer");
    return;
  }
  JSCValue* buffer = jsc_value_typed_array_get_buffer(bytes);
  g_object_unref(bytes);
  settle(p, true, buffer);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    reject_with(p, error ? error->message : "dropped without an answer");
    g_clear_error(&error);
    return;
  }
  auto answer = protocol::decode_reply(webkit_user_message_get_parameters(reply));
  if (!answer) {
    reject_with(p, "bad answer");
  } else if (answer->kind == protocol::ReplyKind::Error) {
    reject_with(p, answer->text);
  } else if (answer->kind == protocol::ReplyKind::Raw) {
    resolve_raw(p, reply, *answer);
  } else {
    JSCValue* value = jsc_value_new_from_json(p->context, answer->text.c_str());
    if (value) {
      settle(p, true, value);
    } else {
      jsc_context_clear_exception(p->context);
      reject_with(p, "bad answer");
    }
  }
  g_object_unref(reply);
}

// The bytes of an ArrayBuffer or a typed array (the view's own window of its buffer).
bool raw_bytes(JSCValue* body, const void** data, gsize* size) {
  if (jsc_value_is_typed_array(body)) {
    gsize elements = 0;
    *data = jsc_value_typed_array_get_data(body, &elements);
    *size = jsc_value_typed_array_get_size(body);
    return true;
  }
  if (jsc_value_is_array_buffer(body)) {
    *data = jsc_value_array_buffer_get_data(body, size);
    return true;
  }
  return false;
}

// A JS string as its UTF-8 bytes, NUL bytes included.
std::string bytes_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  std::string out;
  if (bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    if (size) out.assign(static_cast<const char*>(data), size);
    g_bytes_unref(bytes);
  }
  return out;
}

// The headers as the page's wrapper flattened them: name, value, name, value ...
void read_headers(JSCValue* list, protocol::Call& call) {
  if (!list || !jsc_value_is_array(list)) return;
  JSCValue* length = jsc_value_object_get_property(list, "length");
  auto count = static_cast<guint>(jsc_value_to_int32(length));
  g_object_unref(length);
  for (guint i = 0; i + 1 < count; i += 2) {
    JSCValue* name = jsc_value_object_get_property_at_index(list, i);
    JSCValue* value = jsc_value_object_get_property_at_index(list, i + 1);
    if (jsc_value_is_string(name) && jsc_value_is_string(value)) {
      call.headers.emplace_back(bytes_of(name), bytes_of(value));
    }
    g_object_unref(name);
    g_object_unref(value);
  }
}

constexpr const char* kStale = "the calling document is no longer shown";

// The page's function: (name, body, options) => a Promise of the program's answer. A wrapper
// made in the page's world before its first script calls this with what only that world can
// tell: whether the calling document's window has lost its frame (a removed iframe, a closed
// pop-up), and the headers flattened to a list.
JSCValue* invoke(GPtrArray* args, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  JSCContext* context = jsc_context_get_current();
  auto arg = [args](guint i) { return args->len > i ? JSC_VALUE(args->pdata[i]) : nullptr; };
  // A window without a frame is never asked for its frame's context: that frame is gone.
  bool stale = !arg(0) || !jsc_value_is_boolean(arg(0)) || jsc_value_to_boolean(arg(0));
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&b->page));
  if (!page) stale = true;
  if (!stale) {
    // A document that has gone keeps its old function; its calls are refused, so a frame
    // cannot borrow the binding of a frame it navigates elsewhere.
    JSCContext* current = webkit_frame_get_js_context(b->frame);
    stale = current != context;
    g_clear_object(&current);
  }

  auto* p = new Pending;
  p->context = JSC_CONTEXT(g_object_ref(context));
  if (page) p->page = WEBKIT_WEB_PAGE(g_object_ref(page));
  JSCValue* promise = new_promise(context, p);
  if (!promise) {
    // A gone document may no longer run a Promise: the refusal is thrown instead.
    delete p;
    g_clear_object(&page);
    jsc_context_throw(context, stale ? kStale : "no Promise");
    return jsc_value_new_undefined(context);
  }
  JSCValue* name = arg(1);
  if (stale) {
    reject_with(p, kStale);
  } else if (!name || !jsc_value_is_string(name)) {
    reject_with(p, "the command name must be a string");
  } else {
    protocol::Call call;
    call.head.key = g_call_key;
    call.head.name = bytes_of(name);
    call.head.origin = b->origin;
    read_headers(arg(3), call);

    JSCValue* body = arg(2);
    GUnixFDList* fds = nullptr;
    const void* bytes = nullptr;
    gsize size = 0;
    const char* refused = nullptr;
    auto attach = [&fds, &refused](const void* data, std::size_t length, const char* failure) {
      int fd = memfd::sealed_copy(data, length);
      if (fd < 0) {
        refused = failure;
        return false;
      }
      fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor over
      return true;
    };
    if (body && raw_bytes(body, &bytes, &size)) {
      if (attach(bytes, size, "the raw body could not be copied")) {
        call.body = protocol::BodyKind::Raw;
      }
    } else if (body && (jsc_value_object_is_instance_of(body, "DataView") ||
                        jsc_value_object_is_instance_of(body, "Blob"))) {
      refused = "a raw body must be an ArrayBuffer or a typed array";
    } else if (!body || jsc_value_is_undefined(body)) {
      call.json = "{}";
    } else {
      gchar* json = jsc_value_to_json(body, 0);
      if (!json) {
        refused = "the body is not a JSON value";
      } else if (std::strlen(json) > protocol::kInlineJsonLimit) {
        // A long text goes as a file: the program reads it only once the call is admitted.
        if (attach(json, std::strlen(json), "the body could not be copied")) {
          call.body = protocol::BodyKind::JsonFile;
        }
      } else {
        call.json = json;
      }
      g_free(json);
    }
    jsc_context_clear_exception(context);
    if (refused) {
      reject_with(p, refused);
    } else {
      WebKitUserMessage* message =
          webkit_user_message_new_with_fd_list(protocol::kCall, protocol::encode_call(call), fds);
      webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, p);
    }
    g_clear_object(&fds);
  }
  g_clear_object(&page);
  return promise;
}

// Made in the page's world when its window object is created, before any page script runs, so
// it holds the engine's own `closed` getter and call: a page cannot swap what they answer.
constexpr const char* kWrapper = R"JS((function (native) {
  'use strict';
  var holder = self, found;
  while (holder && !(found = Object.getOwnPropertyDescriptor(holder, 'closed'))) {
    holder = Object.getPrototypeOf(holder);
  }
  var closedOf = Function.prototype.call.bind(found.get);
  var win = self, keys = Object.keys, text = String;
  function isClosed() {
    try { return closedOf(win) !== false; } catch (e) { return true; }
  }
  function headerList(options) {
    var out = [];
    try {
      var h = options !== null && (typeof options === 'object' || typeof options === 'function')
          ? options.headers : undefined;
      if (h === null || (typeof h !== 'object' && typeof h !== 'function')) return out;
      var names = keys(h);
      for (var i = 0; i < names.length; i++) {
        var v = h[names[i]];
        if (v !== undefined && v !== null) {
          out[out.length] = names[i];
          out[out.length] = text(v);
        }
      }
    } catch (e) {}
    return out;
  }
  return function __ordraInvoke(name, body, options) {
    return native(isClosed(), name, body, headerList(options));
  };
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  std::string origin = "null";
  JSCContext* origin_context = webkit_frame_get_js_context_for_script_world(frame, g_origin_world);
  JSCValue* value = jsc_context_evaluate(origin_context, "self.origin", -1);
  if (value && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  g_clear_object(&value);
  jsc_context_clear_exception(origin_context);
  g_object_unref(origin_context);

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* b = new Binding;
  b->frame = WEBKIT_FRAME(g_object_ref(frame));
  g_weak_ref_init(&b->page, page);
  b->origin = std::move(origin);
  JSCValue* native = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(invoke), b,
                                                     free_binding, JSC_TYPE_VALUE);
  JSCValue* maker = jsc_context_evaluate(context, kWrapper, -1);
  JSCValue* fn = maker && jsc_value_is_function(maker)
                     ? jsc_value_function_call(maker, JSC_TYPE_VALUE, native, G_TYPE_NONE)
                     : nullptr;
  g_clear_object(&maker);
  g_object_unref(native);
  if (!fn || !jsc_value_is_function(fn)) {
    // Without its wrapper the frame gets no function at all rather than an unchecked one.
    g_clear_object(&fn);
    jsc_context_clear_exception(context);
    g_object_unref(context);
    return;
  }
  JSCValue* global = jsc_context_get_global_object(context);
  // Flags 0: neither writable, nor configurable, nor enumerable.
  jsc_value_object_define_property_data(global, "__ordraInvoke",
                                        static_cast<JSCValuePropertyFlags>(0), fn);
  jsc_context_clear_exception(context);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
  auto* init = const_cast<GVariant*>(data);
  if (init && g_variant_is_of_type(init, G_VARIANT_TYPE_STRING)) {
    g_call_key = g_variant_get_string(init, nullptr);
  }
  g_origin_world = webkit_script_world_new_with_name("ordra-origin");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
