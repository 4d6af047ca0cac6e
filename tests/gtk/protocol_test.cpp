// The call and reply messages between the web-process extension and the program.
#include "framework/gtk/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace protocol = fw::gtk::protocol;
using namespace std::string_literals;

// Takes a floating variant through the serialized form that the engine's IPC uses.
GVariant* through_the_wire(GVariant* value) {
  // Sinks the floating reference so that the unref further down frees the original once its bytes
  // are taken.
  g_variant_ref_sink(value);
  GBytes* bytes = g_variant_get_data_as_bytes(value);
  GVariant* copy =
      g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(value), bytes, FALSE));
  g_bytes_unref(bytes);
  g_variant_unref(value);
  return copy;
}

// Encodes a call, sends it through the serialized form, decodes it, and releases the wire value in
// between, so each test compares only what survived serialization.
std::optional<protocol::Call> round_trip(const protocol::Call& call) {
  GVariant* wire = through_the_wire(protocol::encode_call(call));
  auto back = protocol::decode_call(wire);
  g_variant_unref(wire);
  return back;
}

TEST(Protocol, CallRoundTripKeepsEveryFieldAndHeaderOrder) {
  protocol::Call call;
  call.head = {"0123456789abcdefghij", "ordra_write", "https://www.ordra.example"};
  // The duplicate header name in another case and the non-ASCII path with a space must come back
  // unchanged and in order, with no merging or case folding.
  call.headers = {{"x-ordra-path", "Pläne/a b.pdf"}, {"X-Ordra-At", "0"}, {"x-ordra-at", "7"}};
  call.body = protocol::BodyKind::Raw;
  auto back = round_trip(call);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->head.key, call.head.key);
  EXPECT_EQ(back->head.name, call.head.name);
  EXPECT_EQ(back->head.origin, call.head.origin);
  EXPECT_EQ(back->headers, call.headers);
  EXPECT_EQ(back->body, protocol::BodyKind::Raw);
  // A raw-body call carries no JSON text, so the decoded text is empty.
  EXPECT_EQ(back->json, "");
}

TEST(Protocol, JsonCallKeepsItsTextAndAFileBodyCarriesNone) {
  // Json keeps its text; JsonFile is sent with empty text and must come back empty. A call with no
  // headers decodes to an empty list.
  for (auto kind : {protocol::BodyKind::Json, protocol::BodyKind::JsonFile}) {
    protocol::Call call;
    call.head.name = "ordra_list";
    call.body = kind;
    call.json = kind == protocol::BodyKind::Json ? R"({"dir":"","x":[1,2.5,null]})" : "";
    auto back = round_trip(call);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, kind);
    EXPECT_EQ(back->json, call.json);
    EXPECT_TRUE(back->headers.empty());
  }
}

// A NUL inside a name, a header or an answer arrives with everything after it, so the
// program compares the whole text and never a shortened one.
TEST(Protocol, NulBytesArriveWithWhatFollowsThem) {
  protocol::Call call;
  // The s suffix makes std::string literals that keep the NUL and the bytes after it; a plain char
  // pointer would stop at the NUL.
  call.head = {"key", "ordra_pdf_count\0xyz"s, "https://ordra.example"};
  call.headers = {{"x-ordra-path", "tamper/ok.bin\0/../../x"s}, {"x-ordra-at\0junk"s, "0"}};
  auto back = round_trip(call);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->head.name, "ordra_pdf_count\0xyz"s);
  EXPECT_EQ(back->headers, call.headers);

  GVariant* wire = through_the_wire(
      protocol::encode_reply({protocol::ReplyKind::Error, "Command a\0b not allowed by ACL"s}));
  auto reply = protocol::decode_reply(wire);
  g_variant_unref(wire);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "Command a\0b not allowed by ACL"s);
}

// The head is all the permission check needs; it decodes without the rest of the message.
TEST(Protocol, HeadDecodesAloneAndMatchesTheWholeCall) {
  protocol::Call call;
  call.head = {"k", "ordra_folder", "https://ordra.example"};
  // 200000 spaces plus "{}" give a large body; decode_head must still succeed, and the size check
  // shows the whole body survived in decode_call.
  call.json = std::string(200000, ' ') + "{}";
  GVariant* wire = through_the_wire(protocol::encode_call(call));
  auto head = protocol::decode_head(wire);
  auto whole = protocol::decode_call(wire);
  g_variant_unref(wire);
  ASSERT_TRUE(head && whole);
  EXPECT_EQ(head->name, "ordra_folder");
  EXPECT_EQ(head->origin, whole->head.origin);
  EXPECT_EQ(whole->json.size(), call.json.size());
}

TEST(Protocol, MessagesOfAnotherShapeAreRefused) {
  // A two-string tuple has none of the message shapes, so every decoder must refuse it rather than
  // read parts of it.
  GVariant* wrong = g_variant_ref_sink(g_variant_new("(ss)", "a", "b"));
  EXPECT_FALSE(protocol::decode_call(wrong));
  EXPECT_FALSE(protocol::decode_head(wrong));
  EXPECT_FALSE(protocol::decode_reply(wrong));
  g_variant_unref(wrong);
  // A null message yields an empty result, not a crash.
  EXPECT_FALSE(protocol::decode_call(nullptr));
  EXPECT_FALSE(protocol::decode_head(nullptr));
  // Builds a tuple of a uint32 kind of 3, a one-byte array and two uint64 values; decode_reply
  // must refuse it for its kind alone. The floating children are taken over by the tuple, which is
  // then sunk.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "x", 1, 1);
  GVariant* parts[] = {g_variant_new_uint32(3u), bytes, g_variant_new_uint64(0),
                       g_variant_new_uint64(0)};
  GVariant* unknown_kind = g_variant_ref_sink(g_variant_new_tuple(parts, 4));
  EXPECT_FALSE(protocol::decode_reply(unknown_kind));
  g_variant_unref(unknown_kind);
}

TEST(Protocol, CallOfUnknownBodyKindIsRefused) {
  protocol::Call call;
  call.head.name = "ordra_folder";
  // 7 is cast into BodyKind although the call encodes it as is. The head still decodes, because
  // the permission check reads only the head, while decode_call refuses the unknown kind.
  call.body = static_cast<protocol::BodyKind>(7);
  GVariant* wire = through_the_wire(protocol::encode_call(call));
  EXPECT_TRUE(protocol::decode_head(wire));
  EXPECT_FALSE(protocol::decode_call(wire));
  g_variant_unref(wire);
}

TEST(Protocol, ReplyKindsRoundTrip) {
  for (auto kind :
       {protocol::ReplyKind::Json, protocol::ReplyKind::Raw, protocol::ReplyKind::Error}) {
    GVariant* wire =
        through_the_wire(protocol::encode_reply({kind, "Command x not allowed by ACL"}));
    auto back = protocol::decode_reply(wire);
    g_variant_unref(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, kind);
    EXPECT_EQ(back->text, "Command x not allowed by ACL");
  }
}

TEST(Protocol, RawReplyCarriesLengthAndToken) {
  // The length, 32 << 20 plus 3 (33554435), and a token with its top bit set check that both
  // 64-bit fields arrive whole; the text is empty for a raw reply.
  protocol::Reply raw{protocol::ReplyKind::Raw, "", (32ull << 20) + 3, 0xFEDCBA9876543210ull};
  GVariant* wire = through_the_wire(protocol::encode_reply(raw));
  auto back = protocol::decode_reply(wire);
  g_variant_unref(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->length, raw.length);
  EXPECT_EQ(back->token, raw.token);
}

TEST(Protocol, ReleasedMessageRoundTripsAndRefusesOtherShapes) {
  // ~0ull, the largest uint64, must come back unchanged.
  GVariant* wire = through_the_wire(protocol::encode_released(~0ull));
  auto token = protocol::decode_released(wire);
  g_variant_unref(wire);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, ~0ull);
  // A one-uint32 tuple, a two-uint64 tuple and a bare uint64 are each refused; the loop text names
  // the failing shape in the assertion message.
  for (const char* text : {"(u)", "(tt)", "t"}) {
    GVariant* other = g_variant_ref_sink(std::string(text) == "(u)" ? g_variant_new("(u)", 1u)
                                         : std::string(text) == "(tt)"
                                             ? g_variant_new("(tt)", guint64{1}, guint64{2})
                                             : g_variant_new("t", guint64{1}));
    EXPECT_FALSE(protocol::decode_released(other)) << text;
    g_variant_unref(other);
  }
  EXPECT_FALSE(protocol::decode_released(nullptr));
}

}  // namespace
