// The HTTP client: its header reader (which answer of a redirect chain counts, what of each
// line the users get to judge) and its requests against the loopback stand-in.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/http.h"
#include "http_stand_in.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One header case: raw lines fed to `read_header_line` in order, and the status, reason and fields
// expected once all of them are read.
struct HeaderCase {
  const char* what;
  std::vector<std::string> lines;
  long status;
  std::string reason;
  Fields fields;
};

// Lines may end in CRLF or a bare LF. A status line starts a new head, so only the last answer in
// a redirect chain is reported.
const HeaderCase kHeaderCases[] = {
    {"plain answer",
     {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"},
     200,
     "OK",
     {{"Content-Length", "12"}}},
    {"a redirect's fields are dropped with it",
     {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "Content-Length: 0\r\n", "\r\n",
      "HTTP/1.1 404 Not Found\r\n", "content-length: 9\r\n", "\r\n"},
     404,
     "Not Found",
     {{"content-length", "9"}}},
    {"leading blanks and the line end go, trailing blanks stay",
     {"HTTP/1.1 200 OK\r\n", "Content-Length: \t 7 \r\n", "X:\n"},
     200,
     "OK",
     {{"Content-Length", "7 "}, {"X", ""}}},
    {"the name is kept as sent, up to the first colon",
     {"HTTP/1.1 200 OK\r\n", "Content-Length : 5\r\n", "Date: 10:20\r\n"},
     200,
     "OK",
     {{"Content-Length ", "5"}, {"Date", "10:20"}}},
    {"repeated fields all kept, in order",
     {"HTTP/1.1 200 OK\r\n", "Content-Length: 1\r\n", "Content-Length: 2\r\n"},
     200,
     "OK",
     {{"Content-Length", "1"}, {"Content-Length", "2"}}},
    {"no reason phrase; lines without a colon ignored",
     {"HTTP/2 204\r\n", "garbage\r\n", "\r\n"},
     204,
     "",
     {}},
    {"reason with blanks inside, trimmed at the ends",
     {"HTTP/1.1 418 I'm a  teapot \r\n"},
     418,
     "I'm a  teapot",
     {}},
    {"a status that is not a number reads as 0", {"HTTP/1.1 abc Broken\r\n"}, 0, "Broken", {}},
};

// Each case starts from a default Head, so its result comes only from its own lines. In the
// redirect case the 302's Location and length vanish once the 404 line arrives.
TEST(HttpHeaderTest, ReadsTheFinalAnswersHead) {
  for (const auto& c : kHeaderCases) {
    fw::http::Head head;
    for (const auto& line : c.lines) fw::http::read_header_line(head, line);
    EXPECT_EQ(head.status, c.status) << c.what;
    EXPECT_EQ(head.reason, c.reason) << c.what;
    EXPECT_EQ(head.fields, c.fields) << c.what;
  }
}

}  // namespace

namespace {

// A client against the loopback stand-in, which serves one file of known bytes.
class HttpClientTest : public ::testing::Test {
 protected:
  // `mkdtemp` rewrites the X's in place, so the name must be a writable array. The file holds
  // 100000 bytes cycling a..z (byte 26 is 'a' again), so the expected bytes at any offset are
  // known.
  void SetUp() override {
    char name[] = "/tmp/ordra-http-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
    for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    std::ofstream(dir / "file.bin", std::ios::binary) << bytes;
    server.emplace(0, dir);
  }
  // The server is shut down first, and only then is the directory it served from removed.
  void TearDown() override {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  // Holds the client's result, the bytes gathered by the default body receiver and how many times
  // the head receiver ran.
  struct Got {
    sys::Result<fw::http::Answer> answer;
    std::string body;
    int heads = 0;
  };
  Got run(fw::http::Request request) {
    // The answer starts as a failure with empty text, so if no client can be made, `run` returns a
    // failure rather than a default answer.
    Got got{sys::fail(sys::Error(std::string())), "", 0};
    // Default receivers are installed only where the test left them unset. They refer to `got`,
    // which lives until `run` returns, after `perform` has finished.
    if (!request.on_head) {
      request.on_head = [&](const fw::http::Head&) {
        ++got.heads;
        return fw::http::Flow::Go;
      };
    }
    if (!request.on_body) {
      request.on_body = [&](const fw::http::Head&, std::string_view piece) {
        got.body += piece;
        return fw::http::Flow::Go;
      };
    }
    auto client = fw::http::Client::make();
    EXPECT_TRUE(client.has_value());
    if (client) got.answer = client->perform(request);
    return got;
  }
  static fw::http::Request to(const std::string& url) {
    fw::http::Request request;
    request.url = url;
    return request;
  }
  // Returns the first field whose name matches exactly, case included, so "content-length" would
  // not be found as "Content-Length".
  static std::optional<std::string> field(const fw::http::Head& head, const char* name) {
    for (const auto& [n, v] : head.fields) {
      if (n == name) return v;
    }
    return std::nullopt;
  }

  std::filesystem::path dir;
  std::string bytes;
  std::optional<ordra::testing::HttpStandIn> server;
};

// The old path redirects to the new one. The head receiver fires once, for the final answer, whose
// head carries no Location, and both paths are requested in order.
TEST_F(HttpClientTest, FollowsRedirectsAndReportsTheFinalHead) {
  ordra::testing::Rule hop;
  hop.path = "/old/file.bin";
  hop.redirect = server->url("/new/file.bin");
  server->rules({hop});
  auto request = to(server->url("/old/file.bin"));
  request.timeout = std::chrono::seconds(10);
  auto got = run(request);
  ASSERT_TRUE(got.answer.has_value()) << got.answer.error();
  EXPECT_FALSE(got.answer->stopped);
  EXPECT_EQ(got.answer->head.status, 200);
  EXPECT_EQ(field(got.answer->head, "Content-Length"), std::to_string(bytes.size()));
  EXPECT_FALSE(field(got.answer->head, "Location"));
  EXPECT_EQ(got.heads, 1);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(server->paths(), (std::vector<std::string>{"/old/file.bin", "/new/file.bin"}));
}

// `range_from` 99000 sends the open-ended range "bytes=99000-", and the 206 body is the file's
// last 1000 bytes.
TEST_F(HttpClientTest, RangeAsksFromTheOffset) {
  auto request = to(server->url("/file.bin"));
  request.range_from = 99000;
  auto got = run(request);
  ASSERT_TRUE(got.answer.has_value()) << got.answer.error();
  EXPECT_EQ(got.answer->head.status, 206);
  EXPECT_EQ(got.body, bytes.substr(99000));
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].range, "bytes=99000-");
}

// A 404 with no body still calls the head receiver exactly once.
TEST_F(HttpClientTest, EmptyBodyStillGivesTheHeadOnce) {
  ordra::testing::Rule missing;
  missing.status = 404;
  server->rules({missing});
  auto got = run(to(server->url("/file.bin")));
  ASSERT_TRUE(got.answer.has_value()) << got.answer.error();
  EXPECT_EQ(got.answer->head.status, 404);
  EXPECT_EQ(got.heads, 1);
  EXPECT_TRUE(got.body.empty());
}

// With `head_only` the client sends HEAD and passes the malformed Content-Length "+12x" through
// unchecked, and no body arrives.
TEST_F(HttpClientTest, HeadNeverJudgesTheLength) {
  ordra::testing::Rule odd;
  odd.head_length = std::optional<std::string>("+12x");
  server->rules({odd});
  auto request = to(server->url("/file.bin"));
  request.head_only = true;
  auto got = run(request);
  ASSERT_TRUE(got.answer.has_value()) << got.answer.error();
  EXPECT_EQ(field(got.answer->head, "Content-Length"), "+12x");
  EXPECT_TRUE(got.body.empty());
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].method, "HEAD");
}

// A receiver that stops is an answer, not a failure; the endless body ends with it.
TEST_F(HttpClientTest, ReceiversStopTheTransfer) {
  ordra::testing::Rule endless;
  endless.endless = true;
  server->rules({endless});
  std::size_t seen = 0;
  auto request = to(server->url("/file.bin"));
  request.on_body = [&](const fw::http::Head&, std::string_view piece) {
    seen += piece.size();
    // Stop is returned on the first piece that pushes the total past 200000, so `seen` ends just
    // above it and the answer is marked stopped rather than failed.
    return seen > 200000 ? fw::http::Flow::Stop : fw::http::Flow::Go;
  };
  auto got = run(request);
  ASSERT_TRUE(got.answer.has_value()) << got.answer.error();
  EXPECT_TRUE(got.answer->stopped);
  EXPECT_GT(seen, 200000u);

  auto head_request = to(server->url("/file.bin"));
  // Stopping from the head receiver ends the transfer before any body piece is delivered.
  head_request.on_head = [](const fw::http::Head&) { return fw::http::Flow::Stop; };
  auto by_head = run(head_request);
  ASSERT_TRUE(by_head.answer.has_value()) << by_head.answer.error();
  EXPECT_TRUE(by_head.answer->stopped);
  EXPECT_TRUE(by_head.body.empty());

  ordra::testing::Rule slow;
  slow.rate = 1000;
  slow.piece = 100;
  server->rules({slow});
  int ticks = 0;
  auto tick_request = to(server->url("/file.bin"));
  // On the slowed server the tick callback runs while the body is still arriving; stopping on the
  // third tick leaves the body shorter than the file.
  tick_request.on_tick = [&] { return ++ticks >= 3 ? fw::http::Flow::Stop : fw::http::Flow::Go; };
  auto by_tick = run(tick_request);
  ASSERT_TRUE(by_tick.answer.has_value()) << by_tick.answer.error();
  EXPECT_TRUE(by_tick.answer->stopped);
  EXPECT_LT(by_tick.body.size(), bytes.size());
}

// Failures answer the client's text and a kind: a silent server past the deadline, a port
// where nobody listens, a scheme other than the web's own, a cut body.
TEST_F(HttpClientTest, FailuresAnswerTheClientsTextAndKind) {
  ordra::testing::Rule stall;
  // The stall lasts 30 seconds while each request below has a 300 ms timeout, so that case ends by
  // timeout; `cut_after` ends the body after 1000 bytes.
  stall.stall_seconds = 30;
  stall.path = "/stall/file.bin";
  ordra::testing::Rule cut;
  cut.cut_after = 1000;
  cut.path = "/cut/file.bin";
  server->rules({stall, cut});
  const struct {
    std::string url;
    sys::ErrorKind kind;
    const char* text;  // the start of libcurl's text
  } cases[] = {
      {server->url("/stall/file.bin"), sys::ErrorKind::timed_out, "Operation timed out"},
      {"http://127.0.0.1:1/file.bin", sys::ErrorKind::unavailable, "Failed to connect"},
      {"file:///etc/hostname", sys::ErrorKind::not_supported, "Protocol"},
      {server->url("/cut/file.bin"), sys::ErrorKind::ended_early, "transfer closed"},
  };
  // Every case must fail. Its kind comes from the client's mapping, and only the start of
  // libcurl's own message is compared.
  for (const auto& c : cases) {
    auto request = to(c.url);
    request.timeout = std::chrono::milliseconds(300);
    auto got = run(request);
    ASSERT_FALSE(got.answer.has_value()) << c.url;
    EXPECT_EQ(got.answer.error().kind(), c.kind) << c.url << ": " << got.answer.error();
    EXPECT_TRUE(got.answer.error().text().starts_with(c.text)) << got.answer.error();
  }
}

// Write errors and callback aborts both map to stopped, and a code with no specific kind, such as
// an SSL connect error, falls to other.
TEST(HttpErrorKind, EachFailureCodeHasItsKind) {
  const struct {
    CURLcode code;
    sys::ErrorKind kind;
  } cases[] = {
      {CURLE_OPERATION_TIMEDOUT, sys::ErrorKind::timed_out},
      {CURLE_COULDNT_RESOLVE_HOST, sys::ErrorKind::unavailable},
      {CURLE_COULDNT_RESOLVE_PROXY, sys::ErrorKind::unavailable},
      {CURLE_COULDNT_CONNECT, sys::ErrorKind::unavailable},
      {CURLE_GOT_NOTHING, sys::ErrorKind::unavailable},
      {CURLE_FILESIZE_EXCEEDED, sys::ErrorKind::too_large},
      {CURLE_PARTIAL_FILE, sys::ErrorKind::ended_early},
      {CURLE_WRITE_ERROR, sys::ErrorKind::stopped},
      {CURLE_ABORTED_BY_CALLBACK, sys::ErrorKind::stopped},
      {CURLE_TOO_MANY_REDIRECTS, sys::ErrorKind::too_many_links},
      {CURLE_UNSUPPORTED_PROTOCOL, sys::ErrorKind::not_supported},
      {CURLE_URL_MALFORMAT, sys::ErrorKind::invalid},
      {CURLE_SSL_CONNECT_ERROR, sys::ErrorKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::http::error_kind(c.code), c.kind) << c.code;
}

}  // namespace
