// The loopback HTTP client: the answer's status and head, chunked bodies with their
// leniencies, and whole requests against the stand-in server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "ai/engine.h"
#include "ai/engine_http.h"
#include "ai/state.h"
#include "ai_folders.h"
#include "headless_client.h"
#include "sys/loopback.h"

namespace {

using namespace std::string_literals;

struct AnswerCase {
  const char* name;
  std::string answer;  // as the server sent it
  std::string expected;
  bool ok;  // expected is the body (true) or the error text (false)
};

// The body that the in-place reading leaves, as text.
sys::Result<std::string> parse(std::string answer) {
  auto r = ai::parse_engine_answer(std::span<char>(answer.data(), answer.size()));
  if (!r) return tl::unexpected(r.error());
  return std::string(r->data(), r->size());
}

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, IsReadAsTheClientMust) {
  const auto& c = GetParam();
  auto r = parse(c.answer);
  if (c.ok) {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.expected);
  } else {
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error().text(), c.expected);
  }
}

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Http, Answer,
    ::testing::Values(
        AnswerCase{"Plain", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc", true},
        AnswerCase{"BinaryBody", "HTTP/1.1 200 OK\r\n\r\n\0\r\n\r\nx"s, "\0\r\n\r\nx"s, true},
        AnswerCase{"EmptyBody", "HTTP/1.1 200 OK\r\n\r\n", "", true},
        AnswerCase{"Nothing", "", "no answer", false},
        AnswerCase{"ThreeBytes", "\r\n\r", "no answer", false},
        AnswerCase{"HeadNotEnded", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", "no answer", false},
        AnswerCase{"OnlyEmptyLine", "\r\n\r\n", "no status", false},
        AnswerCase{"NoSecondWord", "HTTP/1.1\r\n\r\n{}", "no status", false},
        AnswerCase{"LetterInStatus", "HTTP/1.1 2OO OK\r\n\r\n", "no status", false},
        AnswerCase{"StatusOverflow", "HTTP/1.1 65736 OK\r\n\r\n", "no status", false},
        AnswerCase{"LonePlus", "HTTP/1.1 + OK\r\n\r\n", "no status", false},
        AnswerCase{"Minus", "HTTP/1.1 -200 OK\r\n\r\n", "no status", false},
        AnswerCase{"PlusSign", "HTTP/1.1 +200 OK\r\n\r\nx", "x", true},
        AnswerCase{"LeadingZeros", "HTTP/1.1 000200 OK\r\n\r\nx", "x", true},
        AnswerCase{"WhiteSpaceRuns", " \tHTTP/1.1 \t 200\r\n\r\nx", "x", true},
        AnswerCase{"NoBreakSpace",
                   "HTTP/1.1\xc2\xa0"
                   "200\r\n\r\nx",
                   "x", true},
        AnswerCase{"StatusOnNextLine", "HTTP/1.1\r\n200\r\n\r\nx", "x", true},
        AnswerCase{"Unavailable", "HTTP/1.1 503 Service Unavailable\r\n\r\n{}", "engine 503",
                   false},
        AnswerCase{"Refused", "HTTP/1.1 401 Unauthorized\r\n\r\n", "engine 401", false},
        AnswerCase{"StatusMax", "HTTP/1.1 65535 X\r\n\r\n", "engine 65535", false},
        AnswerCase{"Chunked", kChunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde", true},
        AnswerCase{"ChunkedCapitals",
                   "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                   "abc", true},
        AnswerCase{"ChunkedWithoutBlank",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                   "3\r\nabc\r\n0\r\n\r\n", true},
        AnswerCase{"ChunkedNamedAnywhere",
                   "HTTP/1.1 200 OK\r\nX-Note: transfer-encoding: chunked\r\n\r\n1\r\nz\r\n", "z",
                   true},
        AnswerCase{"Extension", kChunked + "3;name=value\r\nabc\r\n0\r\n\r\n", "abc", true},
        AnswerCase{"UpperHexAndPlus", kChunked + "+A\r\n0123456789\r\n0\r\n\r\n", "0123456789",
                   true},
        AnswerCase{"SizeTrimmed", kChunked + " 3 \t\r\nabc\r\n", "abc", true},
        AnswerCase{"CutLastChunk", kChunked + "3\r\nabc\r\n5\r\nab", "abc", true},
        AnswerCase{"LastChunkWithoutEnd", kChunked + "3\r\nabc", "abc", true},
        AnswerCase{"SizeLineWithoutEnd", kChunked + "3\r\nabc\r\n4", "abc", true},
        AnswerCase{"ClosingBytesNotTested", kChunked + "3\r\nabcXY2\r\nde\r\n", "abcde", true},
        AnswerCase{"TrailersNotRead", kChunked + "1\r\na\r\n0\r\nzz: 1\r\n\r\n", "a", true},
        AnswerCase{"HugeSizeStops", kChunked + "FFFFFFFFFFFFFFFF\r\nabc\r\n", "", true},
        AnswerCase{"BadSize", kChunked + "3\r\nabc\r\nzz\r\n", "bad chunk", false},
        AnswerCase{"EmptySize", kChunked + "\r\nabc\r\n", "bad chunk", false},
        AnswerCase{"PlusOnlySize", kChunked + "+\r\n", "bad chunk", false},
        AnswerCase{"MinusSize", kChunked + "-3\r\nabc\r\n", "bad chunk", false},
        AnswerCase{"SizeOverflow", kChunked + "10000000000000000\r\n", "bad chunk", false},
        AnswerCase{"BadChunkWhateverTheStatus",
                   "HTTP/1.1 404 X\r\nTransfer-Encoding: chunked\r\n\r\nq\r\n", "bad chunk", false},
        AnswerCase{"ChunkedErrorStatus",
                   "HTTP/1.1 500 X\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
                   "engine 500", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Http, RequestHeadIsTheFixedForm) {
  EXPECT_EQ(ai::engine_request_head("GET", "/health", "0123456789abcdef0123456789abcdef", 0),
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n"
            "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(Http, ConnectionRefusedGivesTheSystemText) {
  // A port that was free a moment ago and has no listener.
  auto port = sys::free_loopback_port();
  ASSERT_TRUE(port) << port.error().text();
  auto r = ai::engine_request(*port, "k", "GET", "/health", "", std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Connection refused (os error 111)");
}

// Requests against a started stand-in.
class HttpStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    ordra::testing::make_ai_folder(dir_ / "ai", {});
    auto started = ai::start_engine(dir_ / "ai", dir_ / "ai" / "llama-server", "0");
    ASSERT_TRUE(started) << started.error().text();
    engine_ = std::move(*started);
  }
  void TearDown() override { engine_.child.kill_and_wait(); }

  sys::Result<std::string> chat(const std::string& body, std::string_view key = {},
                                std::chrono::seconds limit = std::chrono::seconds(900)) {
    auto r = ai::engine_request(engine_.port, key.empty() ? engine_.api_key : key, "POST",
                                "/v1/chat/completions", body, limit);
    if (!r) return tl::unexpected(r.error());
    return std::string(r->view());
  }

  ordra::testing::TempDir dir_;
  ai::EngineProcess engine_;
};

TEST_F(HttpStandin, SendsTheHeadAndBodyAndReadsTheWholeAnswer) {
  std::string body = R"({"standin":"info","messages":[]})";
  auto r = chat(body);
  ASSERT_TRUE(r) << r.error().text();
  auto seen = nlohmann::json::parse(*r);
  EXPECT_EQ(seen["head"],
            ai::engine_request_head("POST", "/v1/chat/completions", engine_.api_key, body.size()));
  EXPECT_EQ(seen["body_size"], body.size());

  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  big.replace(100, 4, "\r\n\r\n");
  auto echoed = chat(big);
  ASSERT_TRUE(echoed) << echoed.error().text();
  EXPECT_TRUE(*echoed == big);
}

TEST_F(HttpStandin, AnswersTheServersRefusalsAndFaults) {
  struct Case {
    const char* mode;
    const char* error;
    sys::ErrorKind kind;
  } cases[] = {{"status-503", "engine 503", sys::ErrorKind::refused},
               {"status-404", "engine 404", sys::ErrorKind::refused},
               {"close", "no answer", sys::ErrorKind::invalid},
               {"cut-head", "no answer", sys::ErrorKind::invalid},
               {"nostatus", "no status", sys::ErrorKind::invalid},
               {"chunked-bad", "bad chunk", sys::ErrorKind::invalid}};
  for (const auto& c : cases) {
    auto r = chat(std::string(R"({"standin":")") + c.mode + R"("})");
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().text(), c.error) << c.mode;
    EXPECT_EQ(r.error().kind(), c.kind) << c.mode;
  }
  auto wrong = chat(R"({"standin":"echo"})", "00000000000000000000000000000000");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "engine 401");
  EXPECT_EQ(wrong.error().kind(), sys::ErrorKind::refused);
}

TEST_F(HttpStandin, DecodesTheServersChunkedAnswers) {
  struct Case {
    const char* mode;
    bool framed;  // the chunk framing is passed on
    bool cut;     // the last chunk is cut short
  } cases[] = {{"chunked", false, false},
               {"chunked-caps", false, false},
               {"chunked-ext", false, false},
               {"chunked-cut", false, true},
               {"chunked-nospace", true, false}};
  for (const auto& c : cases) {
    std::string body = std::string(R"({"standin":")") + c.mode + R"(","pad":"0123456789"})";
    auto r = chat(body);
    ASSERT_TRUE(r) << c.mode << ": " << r.error().text();
    std::size_t third = body.size() / 3;
    if (c.cut) {
      EXPECT_EQ(*r, body.substr(0, 2 * third)) << c.mode;
    } else if (c.framed) {
      EXPECT_NE(r->find("\r\n0\r\n\r\n"), std::string::npos) << c.mode;
      EXPECT_NE(*r, body) << c.mode;
    } else {
      EXPECT_EQ(*r, body) << c.mode;
    }
  }
}

TEST_F(HttpStandin, ReceiveTimeOutGivesTheSystemText) {
  auto r = chat(R"({"standin":"stall"})", {}, std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Resource temporarily unavailable (os error 11)");
}

TEST_F(HttpStandin, AnswerPastItsCapIsRefusedAndTheClientGoesOn) {
  auto send = [&](const std::string& body, std::size_t cap) -> sys::Result<std::string> {
    auto r = ai::engine_request(engine_.port, engine_.api_key, "POST", "/v1/chat/completions", body,
                                ai::EngineExchange{std::chrono::seconds(30), cap, {}});
    if (!r) return tl::unexpected(r.error());
    return std::string(r->view());
  };
  const std::string endless = R"({"standin":"endless"})";
  const std::string echoed(100000, 'e');
  struct Case {
    const char* name;
    const std::string& body;
    std::size_t cap;
    bool fits;
  } cases[] = {{"endless, small cap", endless, 1 << 20, false},
               {"endless, the real cap", endless, ai::kMaxEngineAnswer, false},
               {"the head counts", echoed, echoed.size(), false},
               {"within the cap", echoed, echoed.size() + 1024, true}};
  for (const auto& c : cases) {
    auto r = send(c.body, c.cap);
    if (c.fits) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_TRUE(*r == c.body) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), "answer too large") << c.name;
      EXPECT_EQ(r.error().kind(), sys::ErrorKind::too_large) << c.name;
    }
  }
  // The plain call has the same cap, and the server still answers afterwards.
  auto plain = chat(endless);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "answer too large");
  auto after = chat(echoed);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_TRUE(*after == echoed);
}

TEST_F(HttpStandin, TricklingAnswerEndsByTheLimitOfTheWholeExchange) {
  const std::string trickle = R"({"standin":"trickle"})";
  std::atomic<int> asked{0};
  struct Case {
    const char* name;
    ai::EngineExchange exchange;
    const char* error;
    sys::ErrorKind kind;
  } cases[] = {{"short limit",
                {std::chrono::milliseconds(700), ai::kMaxEngineAnswer, {}},
                "Resource temporarily unavailable (os error 11)",
                sys::ErrorKind::unavailable},
               {"stopped",
                {std::chrono::seconds(900), ai::kMaxEngineAnswer, [&] { return ++asked > 5; }},
                "stopped",
                sys::ErrorKind::stopped}};
  for (const auto& c : cases) {
    auto running = std::async(std::launch::async, [&] {
      return ai::engine_request(engine_.port, engine_.api_key, "POST", "/v1/chat/completions",
                                trickle, c.exchange);
    });
    bool ended = running.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) engine_.child.kill_and_wait();  // lets the exchange end
    auto r = running.get();
    ASSERT_TRUE(ended) << c.name << ": the exchange outlived its limit";
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
  }
  // The plain call bounds the whole exchange by its seconds, not only each wait for data.
  auto plain =
      std::async(std::launch::async, [&] { return chat(trickle, {}, std::chrono::seconds(1)); });
  bool ended = plain.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) engine_.child.kill_and_wait();
  auto r = plain.get();
  ASSERT_TRUE(ended) << "the exchange outlived its limit";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Resource temporarily unavailable (os error 11)");
}

}  // namespace
