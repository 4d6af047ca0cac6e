// The web-process extension: WebKitGTK loads it into every web process of the program. It gives
// every frame one function, window.__ordraInvoke(name, body, options), and carries each call to
// the program as a user message together with the per-launch call key and the origin that the
// frame's document had when its window object was created.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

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
  ~Pending() {
    g_clear_object(&resolve);
    g_clear_object(&reject);
    g_clear_object(&context);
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

void reject_with(Pending* p, const char* text) {
  settle(p, false, jsc_value_new_string(p->context, text));
}

// A raw answer: the sealed file is read once into a new ArrayBuffer of the page's engine
// (never an ArrayBuffer over outside memory: the engine refuses that).
void resolve_raw(Pending* p, WebKitUserMessage* reply) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
  if (fd < 0 || !memfd::is_sealed(fd)) {
    if (fd >= 0) close(fd);
    reject_with(p, "bad answer");
    return;
  }
  std::int64_t size = memfd::size_of(fd);
  JSCValue* bytes = jsc_value_new_typed_array(p->context, JSC_TYPED_ARRAY_UINT8,
                                              size > 0 ? static_cast<gsize>(size) : 0);
  bool ok = bytes != nullptr;
  if (ok && size > 0) {
    gsize length = 0;
    void* into = jsc_value_typed_array_get_data(bytes, &length);
    ok = into && memfd::read_at(fd, into, static_cast<std::size_t>(size), 0) == size;
  }
  close(fd);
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
    reject_with(p, error ? error->message : "no answer");
    g_clear_error(&error);
    return;
  }
  auto answer = protocol::decode_reply(webkit_user_message_get_parameters(reply));
  if (!answer) {
    reject_with(p, "bad answer");
  } else if (answer->kind == protocol::ReplyKind::Error) {
    reject_with(p, answer->text.c_str());
  } else if (answer->kind == protocol::ReplyKind::Raw) {
    resolve_raw(p, reply);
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

void read_headers(JSCValue* options, protocol::Call& call) {
  if (!options || !jsc_value_is_object(options)) return;
  JSCValue* headers = jsc_value_object_get_property(options, "headers");
  if (headers && jsc_value_is_object(headers)) {
    gchar** names = jsc_value_object_enumerate_properties(headers);
    for (gchar** n = names; n && *n; ++n) {
      JSCValue* v = jsc_value_object_get_property(headers, *n);
      if (v && !jsc_value_is_undefined(v) && !jsc_value_is_null(v)) {
        gchar* text = jsc_value_to_string(v);
        if (text) call.headers.emplace_back(*n, text);
        g_free(text);
      }
      g_clear_object(&v);
    }
    g_strfreev(names);
  }
  g_clear_object(&headers);
}

constexpr const char* kStale = "the calling document is no longer shown";

// window.__ordraInvoke(name, body, options): a Promise of the program's answer.
JSCValue* invoke(GPtrArray* args, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  JSCContext* context = jsc_context_get_current();
  // A document that has gone keeps its old function; its calls are refused, so a frame cannot
  // borrow the binding of a frame it navigates elsewhere.
  JSCContext* current = webkit_frame_get_js_context(b->frame);
  bool stale = current != context;
  g_clear_object(&current);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&b->page));

  auto* p = new Pending;
  p->context = JSC_CONTEXT(g_object_ref(context));
  JSCValue* promise = new_promise(context, p);
  if (!promise) {
    // A gone document may no longer run a Promise: the refusal is thrown instead.
    delete p;
    g_clear_object(&page);
    jsc_context_throw(context, stale ? kStale : "no Promise");
    return jsc_value_new_undefined(context);
  }
  JSCValue* name = args->len > 0 ? JSC_VALUE(args->pdata[0]) : nullptr;
  if (stale || !page) {
    reject_with(p, kStale);
  } else if (!name || !jsc_value_is_string(name)) {
    reject_with(p, "the command name must be a string");
  } else {
    protocol::Call call;
    call.key = g_call_key;
    gchar* text = jsc_value_to_string(name);
    call.name = text;
    g_free(text);
    call.origin = b->origin;
    read_headers(args->len > 2 ? JSC_VALUE(args->pdata[2]) : nullptr, call);

    JSCValue* body = args->len > 1 ? JSC_VALUE(args->pdata[1]) : nullptr;
    GUnixFDList* fds = nullptr;
    const void* bytes = nullptr;
    gsize size = 0;
    const char* refused = nullptr;
    if (body && raw_bytes(body, &bytes, &size)) {
      int fd = memfd::sealed_copy(bytes, size);
      if (fd < 0) {
        refused = "the raw body could not be copied";
      } else {
        call.raw = true;
        fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor over
      }
    } else if (body && (jsc_value_object_is_instance_of(body, "DataView") ||
                        jsc_value_object_is_instance_of(body, "Blob"))) {
      refused = "a raw body must be an ArrayBuffer or a typed array";
    } else if (!body || jsc_value_is_undefined(body)) {
      call.json = "{}";
    } else {
      gchar* json = jsc_value_to_json(body, 0);
      if (json) call.json = json;
      g_free(json);
      if (!json) refused = "the body is not a JSON value";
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
  JSCValue* fn = jsc_value_new_function_variadic(context, "__ordraInvoke", G_CALLBACK(invoke), b,
                                                 free_binding, JSC_TYPE_VALUE);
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
