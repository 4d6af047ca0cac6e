#include "framework/gtk/protocol.h"

namespace fw::gtk::protocol {

namespace {
constexpr const char* kCallType = "(sssa(ss)bs)";
constexpr const char* kReplyType = "(us)";
}  // namespace

GVariant* encode_call(const Call& call) {
  GVariantBuilder headers;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [name, value] : call.headers) {
    g_variant_builder_add(&headers, "(ss)", name.c_str(), value.c_str());
  }
  return g_variant_new(kCallType, call.key.c_str(), call.name.c_str(), call.origin.c_str(),
                       &headers, call.raw ? TRUE : FALSE, call.json.c_str());
}

GVariant* encode_reply(const Reply& reply) {
  return g_variant_new(kReplyType, static_cast<guint32>(reply.kind), reply.text.c_str());
}

std::optional<Call> decode_call(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kCallType))) return std::nullopt;
  const char *key, *name, *origin, *json;
  gboolean raw;
  GVariantIter* headers;
  g_variant_get(params, "(&s&s&sa(ss)b&s)", &key, &name, &origin, &headers, &raw, &json);
  Call call;
  call.key = key;
  call.name = name;
  call.origin = origin;
  call.raw = raw;
  call.json = json;
  const char *hname, *hvalue;
  while (g_variant_iter_next(headers, "(&s&s)", &hname, &hvalue)) {
    call.headers.emplace_back(hname, hvalue);
  }
  g_variant_iter_free(headers);
  return call;
}

std::optional<Reply> decode_reply(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kReplyType))) return std::nullopt;
  guint32 kind;
  const char* text;
  g_variant_get(params, "(u&s)", &kind, &text);
  if (kind > static_cast<guint32>(ReplyKind::Error)) return std::nullopt;
  return Reply{static_cast<ReplyKind>(kind), text};
}

}  // namespace fw::gtk::protocol
