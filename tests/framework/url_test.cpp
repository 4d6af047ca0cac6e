// Hostile addresses in front of the permission check: what the URL reader makes of each, and
// whether the page's commands are granted to it. The web engine hands over normalised
// addresses; these pin what happens when one is not.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/acl.h"
#include "framework/url.h"
#include "main/app_context.h"

namespace {

struct ParsedUrl {
  const char* scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  const char* path_and_rest;
};

struct HostileUrl {
  std::string url;
  std::optional<ParsedUrl> parsed;  // none: not an address
  bool granted;                     // ordra_list in window "main"
};

const HostileUrl kHostileUrls[] = {
    // User information never names the host; the last '@' ends it.
    {"https://evil.test@ordra.example/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://ordra.example@evil.test/", ParsedUrl{"https", "evil.test", {}, "/"}, false},
    {"https://user:pass@ordra.example:443/x", ParsedUrl{"https", "ordra.example", {}, "/x"}, true},
    {"https://ordra.example:443@evil.test/", ParsedUrl{"https", "evil.test", {}, "/"}, false},
    {"https://a@b@ordra.example/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://evil.test?@ordra.example/", ParsedUrl{"https", "evil.test", {}, "?@ordra.example/"},
     false},
    {"https://evil.test#@ordra.example/", ParsedUrl{"https", "evil.test", {}, "#@ordra.example/"},
     false},
    {"https://user@name:pa:ss@ordra.example/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://a@b:1@ordra.example/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://ordra.example:443@evil.test:443/", ParsedUrl{"https", "evil.test", {}, "/"}, false},
    // International names are compared as given: only the ASCII form the engine hands over
    // can match, and look-alike letters never do.
    {"https://b\xC3\xBC"
     "cher.example/",
     ParsedUrl{"https",
               "b\xC3\xBC"
               "cher.example",
               {},
               "/"},
     false},
    {"https://\xD0\xBErdra.example/", ParsedUrl{"https", "\xD0\xBErdra.example", {}, "/"}, false},
    {"https://\xEF\xBD\x8Frdra.example/", ParsedUrl{"https", "\xEF\xBD\x8Frdra.example", {}, "/"},
     false},
    {"https://xn--bcher-kva.example/", ParsedUrl{"https", "xn--bcher-kva.example", {}, "/"}, false},
    {"https://XN--BCHER-KVA.example/", ParsedUrl{"https", "xn--bcher-kva.example", {}, "/"}, false},
    {"https://ordra\xEF\xBC\x8E"
     "example/",
     ParsedUrl{"https",
               "ordra\xEF\xBC\x8E"
               "example",
               {},
               "/"},
     false},
    // Percent-encoded hosts are not decoded, so they never match a granted host.
    {"https://ordra%2Eexample/", ParsedUrl{"https", "ordra%2eexample", {}, "/"}, false},
    {"https://%6Frdra.example/", ParsedUrl{"https", "%6frdra.example", {}, "/"}, false},
    {"https://ordra.example%2F@evil.test/", ParsedUrl{"https", "evil.test", {}, "/"}, false},
    {"https://ORDRA%2eEXAMPLE/", ParsedUrl{"https", "ordra%2eexample", {}, "/"}, false},
    {"https://%zz.example/", ParsedUrl{"https", "%zz.example", {}, "/"}, false},
    // Backslashes are slashes in special schemes; a path that starts with one is not granted.
    {"https:\\\\ordra.example\\quarry", ParsedUrl{"https", "ordra.example", {}, "\\quarry"}, false},
    {"https:\\\\ordra.example/quarry", ParsedUrl{"https", "ordra.example", {}, "/quarry"}, true},
    {"https:/\\ordra.example/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://ordra.example\\@evil.test/", ParsedUrl{"https", "ordra.example", {}, "\\@evil.test/"},
     false},
    {"https://evil.test\\@ordra.example/", ParsedUrl{"https", "evil.test", {}, "\\@ordra.example/"},
     false},
    {"ordra-custom:\\\\Host\\x", ParsedUrl{"ordra-custom", "", {}, "\\\\Host\\x"}, false},
    {"https:\\/ordra.example/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://ordra.example\\quarry", ParsedUrl{"https", "ordra.example", {}, "\\quarry"}, false},
    {"ordra-custom://Host\\x/y", ParsedUrl{"ordra-custom", "Host\\x", {}, "/y"}, false},
    // Missing slashes still name a host in special schemes.
    {"https:ordra.example/x", ParsedUrl{"https", "ordra.example", {}, "/x"}, true},
    {"https:/ordra.example/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    // Ports: the default one is dropped, any other refuses the grant, a bad one is no address.
    {"https://ordra.example:0443/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://ordra.example:00000000000000000000443/", ParsedUrl{"https", "ordra.example", {}, "/"},
     true},
    {"https://ordra.example:0/", ParsedUrl{"https", "ordra.example", 0, "/"}, false},
    {"https://ordra.example:/", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://ordra.example:80/", ParsedUrl{"https", "ordra.example", 80, "/"}, false},
    {"https://ordra.example:65535/", ParsedUrl{"https", "ordra.example", 65535, "/"}, false},
    {"http://ordra.example:80/", ParsedUrl{"http", "ordra.example", {}, "/"}, false},
    {"https://ordra.example:65536/", std::nullopt, false},
    {"https://ordra.example:+443/", std::nullopt, false},
    {"https://ordra.example:-1/", std::nullopt, false},
    {"https://ordra.example:44 3/", std::nullopt, false},
    {"https://ordra.example:99999999999999999999999/", std::nullopt, false},
    {"https://ordra.example:443:443/", ParsedUrl{"https", "ordra.example:443", {}, "/"}, false},
    {"https://ordra.example;x/", ParsedUrl{"https", "ordra.example;x", {}, "/"}, false},
    // Scheme and host in upper case.
    {"HTTPS://ORDRA.EXAMPLE/QUARRY", ParsedUrl{"https", "ordra.example", {}, "/QUARRY"}, true},
    {"hTtPs://Www.Ordra.Example/", ParsedUrl{"https", "www.ordra.example", {}, "/"}, true},
    {"ORDRA-CUSTOM://Host/X", ParsedUrl{"ordra-custom", "Host", {}, "/X"}, false},
    // Empty hosts are no address in special schemes other than file.
    {"https:///ordra.example/", std::nullopt, false},
    {"https://@/", std::nullopt, false},
    {"https://:443/", std::nullopt, false},
    {"https:", std::nullopt, false},
    {"file:///etc/passwd", ParsedUrl{"file", "", {}, "/etc/passwd"}, false},
    {"file:/etc/passwd", ParsedUrl{"file", "", {}, "/etc/passwd"}, false},
    // IPv6 literals keep their brackets; a broken one is no address.
    {"https://[::1]/", ParsedUrl{"https", "[::1]", {}, "/"}, false},
    {"https://[FE80::1]:8443/x", ParsedUrl{"https", "[fe80::1]", 8443, "/x"}, false},
    {"https://[::1]:/", ParsedUrl{"https", "[::1]", {}, "/"}, false},
    {"https://[::1", std::nullopt, false},
    {"https://[::1]x/", std::nullopt, false},
    {"http://[::1]:", ParsedUrl{"http", "[::1]", {}, ""}, false},
    // Whatever stands in the brackets is the host as written, and is never granted.
    {"https://[fe80::1%25eth0]/", ParsedUrl{"https", "[fe80::1%25eth0]", {}, "/"}, false},
    {"https://[ordra.example]/", ParsedUrl{"https", "[ordra.example]", {}, "/"}, false},
    {"https://[]/", ParsedUrl{"https", "[]", {}, "/"}, false},
    {"https://[::1]:80:80/", std::nullopt, false},
    {"https://127.0.0.1/", ParsedUrl{"https", "127.0.0.1", {}, "/"}, false},
    // Controls and spaces: trimmed at the ends, kept inside.
    {" \t\nhttps://ordra.example/ \r\n", ParsedUrl{"https", "ordra.example", {}, "/"}, true},
    {"https://ordra\t.example/", ParsedUrl{"https", "ordra\t.example", {}, "/"}, false},
    {"https://ordra.exa\nmple/", ParsedUrl{"https", "ordra.exa\nmple", {}, "/"}, false},
    {"https:\n//ordra.example/", ParsedUrl{"https", "\n", {}, "//ordra.example/"}, false},
    {"https://ordra.example/\tquarry\x7F", ParsedUrl{"https", "ordra.example", {}, "/\tquarry\x7F"},
     true},
    {"ht\ttps://ordra.example/", std::nullopt, false},
    {std::string("https://ordra.example\0.evil.test/", 33),
     ParsedUrl{"https", std::string("ordra.example\0.evil.test", 24), {}, "/"}, false},
    // Not an address at all.
    {"1https://ordra.example/", std::nullopt, false},
    {"://ordra.example/", std::nullopt, false},
    {"ht tps://ordra.example/", std::nullopt, false},
    {"javascript:alert(1)", ParsedUrl{"javascript", "", {}, "alert(1)"}, false},
};

TEST(HostileUrls, ReadAndGrantAsPinned) {
  const auto context = ordra::build_app_context();
  for (const auto& c : kHostileUrls) {
    SCOPED_TRACE(c.url);
    auto url = fw::parse_url(c.url);
    ASSERT_EQ(url.has_value(), c.parsed.has_value());
    if (url) {
      EXPECT_EQ(url->scheme, c.parsed->scheme);
      EXPECT_EQ(url->host, c.parsed->host);
      EXPECT_EQ(url->port, c.parsed->port);
      EXPECT_EQ(url->path_and_rest, c.parsed->path_and_rest);
    }
    EXPECT_EQ(fw::check_permission(context, "ordra_list", "main", c.url).has_value(), c.granted);
  }
}

}  // namespace
