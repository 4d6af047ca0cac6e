// The HTTP client's header reader: which answer of a redirect chain counts, and what of each
// line the users get to judge.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/http.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HeaderCase {
  const char* what;
  std::vector<std::string> lines;
  long status;
  std::string reason;
  Fields fields;
};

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
