/*
 * Checks the pieces that guard and decode a call from the page. A fresh call key is Z85 text, and
 * a page URL is normalised before its origin is compared. The permission check takes a command
 * name, a window and a URL and allows or refuses the call. The permission set built by
 * `build_app_context` is checked for its order. The argument decoders report their failures in
 * fixed texts, header lookup ignores ASCII case, and a reply channel delivers only its first
 * answer.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "framework/acl.h"
#include "framework/args.h"
#include "framework/call_key.h"
#include "framework/command.h"
#include "framework/url.h"
#include "main/app_context.h"

namespace {

// Z85 turns each 4 bytes into 5 characters, so the 8-byte vector gives 10 characters and a
// 20-character key stands for 16 bytes; two fresh keys must differ.
TEST(Z85, EncodesTheReferenceVectorAndTheKey) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(fw::z85_encode(hello), "HelloWorld");
  auto a = fw::new_call_key(), b = fw::new_call_key();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
}

// Scheme and host are lowered and the https default port 443 is dropped, while path, query and
// fragment are kept as written. A port such as 8443 survives. A scheme with no `//` part parses
// with an empty host. An empty host or a port above 65535 fails.
TEST(ParseUrl, LowerCasesSchemeAndHostAndDropsDefaultPort) {
  auto u = fw::parse_url("HTTPS://WWW.Ordra.Example:443/quarry?x#y");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "www.ordra.example");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->path_and_rest, "/quarry?x#y");
  auto p = fw::parse_url("https://ordra.example:8443/");
  ASSERT_TRUE(p && p->port);
  EXPECT_EQ(*p->port, 8443);
  auto m = fw::parse_url("mailto:someone@ordra.example");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->scheme, "mailto");
  EXPECT_EQ(m->host, "");
  EXPECT_TRUE(fw::parse_url("about:blank"));
  EXPECT_FALSE(fw::parse_url("no scheme"));
  EXPECT_FALSE(fw::parse_url("https://"));
  EXPECT_FALSE(fw::parse_url("https://host:99999/"));
}

// A call is allowed only when the scheme is https, the host is the bare site or its www name in
// any case, the port is absent or 443, the window is main and the name matches exactly. A missing
// letter, a trailing space, another window and the plugin commands are all refused, and each
// refusal names the command.
TEST(PermissionCheck, GrantsTheCommandsOnlyToTheSiteInWindowMain) {
  const auto context = ordra::build_app_context();
  struct Case {
    const char* name;
    const char* window;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"ordra_list", "main", "https://ordra.example/quarry", true},
      {"ordra_list", "main", "https://www.ordra.example/any/page?q=1", true},
      {"ordra_list", "main", "https://ORDRA.example/", true},
      {"ordra_list", "main", "https://ordra.example:443/", true},
      {"ordra_list", "main", "https://ordra.example", true},
      {"ordra_list", "main", "http://ordra.example/quarry", false},
      {"ordra_list", "main", "https://app.ordra.example/", false},
      {"ordra_list", "main", "https://ordra.example:8443/", false},
      {"ordra_list", "main", "https://ordra.example.evil.test/", false},
      {"ordra_list", "popup", "https://ordra.example/quarry", false},
      {"ordra_list", "main", "null", false},
      {"ordra_lis", "main", "https://ordra.example/", false},
      {"ordra_list ", "main", "https://ordra.example/", false},
      {"plugin:opener|open_url", "main", "https://ordra.example/", false},
      {"plugin:dialog|message", "main", "https://ordra.example/", false},
      {"plugin:event|listen", "main", "https://ordra.example/", false},
  };
  for (const auto& c : cases) {
    auto r = fw::check_permission(context, c.name, c.window, c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.name << " " << c.window << " " << c.url;
    if (!r) {
      EXPECT_EQ(r.error().text(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

// Names are compared whole: a NUL byte does not end a name, and the refusal names it whole.
TEST(PermissionCheck, RefusesANameWithANulByteNamingItWhole) {
  const auto context = ordra::build_app_context();
  // The lengths are given so the NUL bytes stay inside the strings; for example "ordra_list\0" of
  // length 11 is refused even though its first 10 bytes are an allowed name.
  for (std::string name : {std::string("ordra_pdf_count\0xyz", 19), std::string("\0", 1),
                           std::string("ordra_list\0", 11)}) {
    auto r = fw::check_permission(context, name, "main", "https://ordra.example/quarry");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Command " + name + " not allowed by ACL");
  }
}

TEST(PermissionSet, HoldsAllowThenDenyForEachCommandInOrder) {
  const auto context = ordra::build_app_context();
  // There are 42 entries: 21 allow identifiers at 0..20, then the matching deny identifiers at
  // 21..41. The loop checks that only the allow half is in strictly rising order, and the first
  // capability grants all 42.
  ASSERT_EQ(context.permissions.size(), 42u);
  EXPECT_EQ(context.permissions[0].identifier, "allow-ordra-ai");
  EXPECT_EQ(context.permissions[15].identifier, "allow-ordra-pdf-save-as");
  EXPECT_EQ(context.permissions[20].identifier, "allow-ordra-write");
  EXPECT_EQ(context.permissions[21].identifier, "deny-ordra-ai");
  EXPECT_EQ(context.permissions[41].identifier, "deny-ordra-write");
  for (size_t i = 1; i < 21; ++i) {
    EXPECT_LT(context.permissions[i - 1].identifier, context.permissions[i].identifier);
  }
  EXPECT_EQ(context.capabilities.at(0).grants.size(), 42u);
}

// Builds a bare call that has only a name and a JSON body, which is all the decoders below read.
fw::CommandCall json_call(const char* name, fw::Json body) {
  fw::CommandCall c;
  c.name = name;
  c.body = std::move(body);
  return c;
}

TEST(ArgumentDecoders, AnswerTheFrameworkTexts) {
  // "at" holds the string "12", so reading it as u64 fails with a type error instead of parsing
  // the digits; the unused key "extra" does not disturb the other reads.
  auto c = json_call("ordra_read", {{"path", "a"}, {"at", "12"}, {"len", 5}, {"extra", true}});
  EXPECT_EQ(fw::arg_text(c, "path").value(), "a");
  EXPECT_EQ(fw::arg_u64(c, "len").value(), 5u);
  EXPECT_EQ(
      fw::arg_u64(c, "at").error().text(),
      "invalid args `at` for command `ordra_read`: invalid type: string \"12\", expected u64");
  EXPECT_EQ(fw::arg_u64(c, "missing").error().text(),
            "invalid args `missing` for command `ordra_read`: command ordra_read missing required "
            "key missing");

  auto big = json_call("x", fw::Json::parse(R"({"n":18446744073709551615,"m":18446744073709551616,
                                               "neg":-1,"f":1.0,"e":1e3,"nul":null,"s":null})"));
  // 18446744073709551615 is 2^64-1, the largest u64, and decodes. "m" is one more and overflows.
  // Negative, floating-point (1.0, 1e3) and null values are refused as well.
  EXPECT_EQ(fw::arg_u64(big, "n").value(), 18446744073709551615u);
  for (const char* key : {"m", "neg", "f", "e", "nul"}) {
    EXPECT_FALSE(fw::arg_u64(big, key)) << key;
  }
  // The optional readers treat an explicit null and an absent key alike, as an empty value, while
  // the required text reader refuses null.
  EXPECT_FALSE(fw::arg_optional_u64(big, "nul").value().has_value());
  EXPECT_FALSE(fw::arg_optional_u64(big, "absent").value().has_value());
  EXPECT_FALSE(fw::arg_optional_text(big, "s").value().has_value());
  EXPECT_FALSE(fw::arg_text(big, "s"));

  // A body that is an array rather than an object reads as if every key were missing.
  auto array_body = json_call("ordra_list", fw::Json::array({"dir"}));
  EXPECT_EQ(fw::arg_text(array_body, "dir").error().text(),
            "invalid args `dir` for command `ordra_list`: command ordra_list missing required key "
            "dir");

  // A raw byte payload has no keys, so even an optional read fails rather than answering empty.
  fw::CommandCall raw;
  raw.name = "ordra_read";
  raw.body = fw::Buffer::copy_of(std::string_view("abc"));
  EXPECT_EQ(
      fw::arg_optional_u64(raw, "n").error().text(),
      "invalid args `n` for command `ordra_read`: command ordra_read expected a value for key "
      "n but the IPC call used a bytes payload");
}

// Lookup folds ASCII case; of two entries with the same folded name the first added wins ("5", not
// "6"), and a prefix of a name does not match.
TEST(Headers, AreFoundWithoutRegardToCaseAndTheFirstCounts) {
  fw::Headers h;
  h.add("X-Ordra-At", "5");
  h.add("x-ordra-at", "6");
  EXPECT_EQ(h.get("x-ORDRA-at").value(), "5");
  EXPECT_FALSE(h.get("x-ordra-a"));
  // Only ASCII letters fold: Latin-1 capitals and their small letters stay apart.
  h.add("x-\xC4", "7");
  // "X" folds to "x" and the byte after it is compared unchanged, so the same byte matches and the
  // other one does not.
  EXPECT_EQ(h.get("X-\xC4").value(), "7");
  EXPECT_FALSE(h.get("x-\xE4"));
}

// The first send, through either copy, is the one delivered; the later send through the other copy
// is dropped, and `answered()` on the original reports the shared state.
TEST(ReplyChannel, DeliversOnlyTheFirstAnswer) {
  std::atomic<int> delivered{0};
  std::string text;
  fw::ReplyChannel channel([&](fw::CommandReply r) {
    ++delivered;
    text = r.text;
  });
  fw::ReplyChannel copy = channel;
  copy.send(fw::CommandReply::error(sys::Error("first")));
  channel.send(fw::CommandReply::error(sys::Error("second")));
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(text, "first");
  EXPECT_TRUE(channel.answered());
}

}  // namespace
