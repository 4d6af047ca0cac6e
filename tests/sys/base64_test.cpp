#include "sys/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sys::Base64Check;

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648 section 10, and every byte value once.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(sys::base64_encode(bytes), text);
    EXPECT_EQ(sys::base64_decode(text, Base64Check::Strict), bytes) << text;
    EXPECT_EQ(sys::base64_decode(text, Base64Check::Lenient), bytes) << text;
  }
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (std::size_t n = 0; n < 4; ++n) {
    std::string bytes = all.substr(n);
    EXPECT_EQ(sys::base64_decode(sys::base64_encode(bytes)), bytes) << n;
  }
}

TEST(Base64, StrictRefusesWhatLenientAccepts) {
  struct Case {
    const char* text;
    std::optional<std::string> strict;
    std::optional<std::string> lenient;
  };
  const Case cases[] = {
      {"Zm8", std::nullopt, "fo"},               // padding missing
      {"Zg", std::nullopt, "f"},                 // likewise
      {"Zg===", std::nullopt, "f"},              // too much padding
      {"Zh==", std::nullopt, "f"},               // bits set after the last byte
      {"Zm9=", std::nullopt, "fo"},              // likewise with one '='
      {"Z", std::nullopt, ""},                   // a lone character holds no byte
      {"====", std::nullopt, ""},                // padding only
      {"Zg==Zm8=", std::nullopt, std::nullopt},  // padding inside
      {"Zm 9v", std::nullopt, std::nullopt},     // a space
      {"Zm9v\n", std::nullopt, std::nullopt},    // a line end
      {"Zm-_", std::nullopt, std::nullopt},      // the URL alphabet
      {"Zm9v", "foo", "foo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::base64_decode(c.text, Base64Check::Strict), c.strict) << c.text;
    EXPECT_EQ(sys::base64_decode(c.text, Base64Check::Lenient), c.lenient) << c.text;
  }
  EXPECT_EQ(sys::base64_decode("Zm8"), std::nullopt);  // strict unless asked
}

}  // namespace
