/*
 * Encodes and decodes the three message bodies as GVariant tuples with fixed type strings.
 * Encoders build each tuple from byte arrays and integers in a set child order. Decoders first
 * check the whole value against its type string, then read children by index, so each index here
 * must match the order the encoders use. decode_call starts with decode_head, which reads only the
 * key, name and origin, so a call can be checked and refused before its headers or body are read.
 */
#include "framework/gtk/protocol.h"

namespace fw::gtk::protocol {

namespace {

// Call children in order: 0 key, 1 name, 2 origin, 3 header pairs, 4 body kind, 5 JSON text. Both
// encode_call and decode_call index by this order.
constexpr const char* kCallType = "(ayayaya(ayay)uay)";
// Reply children: 0 kind, 1 text, 2 raw length, 3 release token.
constexpr const char* kReplyType = "(uaytt)";
constexpr const char* kReleasedType = "(t)";

// The element size is one byte and the length is given, so a NUL inside the text is kept as data.
GVariant* bytes(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

std::string text_of(GVariant* value) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  // A zero-length array gives no usable data pointer, so an empty string is built rather than one
  // from that pointer.
  return size ? std::string(static_cast<const char*>(data), size) : std::string();
}

// The byte-array child `index` of a tuple, as text.
std::string child_text(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  std::string out = text_of(child);
  g_variant_unref(child);
  return out;
}

guint32 child_u32(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  guint32 out = g_variant_get_uint32(child);
  g_variant_unref(child);
  return out;
}

}  // namespace

// The JSON text is always written as child 5, whatever the body kind; only the decoder skips it
// for file bodies.
GVariant* encode_call(const Call& call) {
  GVariantBuilder headers;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ayay)"));
  for (const auto& [name, value] : call.headers) {
    GVariant* pair[] = {bytes(name), bytes(value)};
    g_variant_builder_add_value(&headers, g_variant_new_tuple(pair, 2));
  }
  GVariant* items[] = {bytes(call.head.key),
                       bytes(call.head.name),
                       bytes(call.head.origin),
                       g_variant_builder_end(&headers),
                       g_variant_new_uint32(static_cast<guint32>(call.body)),
                       bytes(call.json)};
  return g_variant_new_tuple(items, G_N_ELEMENTS(items));
}

GVariant* encode_reply(const Reply& reply) {
  GVariant* items[] = {g_variant_new_uint32(static_cast<guint32>(reply.kind)), bytes(reply.text),
                       g_variant_new_uint64(reply.length), g_variant_new_uint64(reply.token)};
  return g_variant_new_tuple(items, G_N_ELEMENTS(items));
}

GVariant* encode_released(std::uint64_t token) {
  return g_variant_new("(t)", static_cast<guint64>(token));
}

std::optional<CallHead> decode_head(GVariant* params) {
  // The type check covers the whole tuple, so children 0 to 2 are known to be byte arrays before
  // they are read.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kCallType))) return std::nullopt;
  // Only the first three children: the body is neither read nor checked here.
  return CallHead{child_text(params, 0), child_text(params, 1), child_text(params, 2)};
}

std::optional<Call> decode_call(GVariant* params) {
  auto head = decode_head(params);
  if (!head) return std::nullopt;
  guint32 body = child_u32(params, 4);
  // A kind past JsonFile, such as 3, is refused here instead of being cast to a BodyKind with no
  // enumerator.
  if (body > static_cast<guint32>(BodyKind::JsonFile)) return std::nullopt;
  Call call;
  call.head = std::move(*head);
  call.body = static_cast<BodyKind>(body);
  GVariant* headers = g_variant_get_child_value(params, 3);
  gsize count = g_variant_n_children(headers);
  call.headers.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    GVariant* pair = g_variant_get_child_value(headers, i);
    call.headers.emplace_back(child_text(pair, 0), child_text(pair, 1));
    g_variant_unref(pair);
  }
  g_variant_unref(headers);
  // Raw and JsonFile bodies leave `json` empty even if child 5 holds text; their body is the
  // message's file descriptor.
  if (call.body == BodyKind::Json) call.json = child_text(params, 5);
  return call;
}

std::optional<Reply> decode_reply(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kReplyType))) return std::nullopt;
  guint32 kind = child_u32(params, 0);
  // The same range rule applies here: only 0 to 2 (Json, Raw, Error) are accepted.
  if (kind > static_cast<guint32>(ReplyKind::Error)) return std::nullopt;
  Reply reply{static_cast<ReplyKind>(kind), child_text(params, 1)};
  g_variant_get_child(params, 2, "t", &reply.length);
  g_variant_get_child(params, 3, "t", &reply.token);
  return reply;
}

std::optional<std::uint64_t> decode_released(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kReleasedType))) return std::nullopt;
  guint64 token = 0;
  g_variant_get(params, "(t)", &token);
  return token;
}

}  // namespace fw::gtk::protocol
