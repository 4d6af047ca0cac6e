// The call and reply messages between the web-process extension and the program.
#include "framework/gtk/protocol.h"

#include <gtest/gtest.h>

namespace {

namespace protocol = fw::gtk::protocol;

// Takes a floating variant through the serialized form that the engine's IPC uses.
GVariant* through_the_wire(GVariant* value) {
  g_variant_ref_sink(value);
  GBytes* bytes = g_variant_get_data_as_bytes(value);
  GVariant* copy =
      g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(value), bytes, FALSE));
  g_bytes_unref(bytes);
  g_variant_unref(value);
  return copy;
}

TEST(Protocol, CallRoundTripKeepsEveryFieldAndHeaderOrder) {
  protocol::Call call;
  call.key = "0123456789abcdefghij";
  call.name = "ordra_write";
  call.origin = "https://www.ordra.example";
  call.headers = {{"x-ordra-path", "Pläne/a b.pdf"}, {"X-Ordra-At", "0"}, {"x-ordra-at", "7"}};
  call.raw = true;
  GVariant* wire = through_the_wire(protocol::encode_call(call));
  auto back = protocol::decode_call(wire);
  g_variant_unref(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->key, call.key);
  EXPECT_EQ(back->name, call.name);
  EXPECT_EQ(back->origin, call.origin);
  EXPECT_EQ(back->headers, call.headers);
  EXPECT_TRUE(back->raw);
  EXPECT_EQ(back->json, "");
}

TEST(Protocol, JsonCallKeepsItsText) {
  protocol::Call call;
  call.name = "ordra_list";
  call.json = R"({"dir":"","x":[1,2.5,null]})";
  GVariant* wire = through_the_wire(protocol::encode_call(call));
  auto back = protocol::decode_call(wire);
  g_variant_unref(wire);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->raw);
  EXPECT_EQ(back->json, call.json);
  EXPECT_TRUE(back->headers.empty());
}

TEST(Protocol, MessagesOfAnotherShapeAreRefused) {
  GVariant* wrong = g_variant_ref_sink(g_variant_new("(ss)", "a", "b"));
  EXPECT_FALSE(protocol::decode_call(wrong));
  EXPECT_FALSE(protocol::decode_reply(wrong));
  g_variant_unref(wrong);
  EXPECT_FALSE(protocol::decode_call(nullptr));
  GVariant* unknown_kind = g_variant_ref_sink(g_variant_new("(us)", 3u, "x"));
  EXPECT_FALSE(protocol::decode_reply(unknown_kind));
  g_variant_unref(unknown_kind);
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

}  // namespace
