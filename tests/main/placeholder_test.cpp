// The embedded placeholder page is the template's bytes with the site's address filled in.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "main/app_context.h"

namespace {

TEST(PlaceholderPage, KeepsEveryByteOfItsTemplate) {
  std::ifstream in(ORDRA_PLACEHOLDER_TEMPLATE, std::ios::binary);
  ASSERT_TRUE(in) << ORDRA_PLACEHOLDER_TEMPLATE;
  // The expected page is built from the template file itself.
  std::string expected(std::istreambuf_iterator<char>(in), {});
  const std::string marker = "@ORDRA_SITE_DOMAIN@";
  auto at = expected.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Only the first occurrence of the marker is replaced; every other byte, including the CR LF
  // line ends checked next, must reach the embedded page unchanged.
  expected.replace(at, marker.size(), ordra::settings::kSiteDomain);
  ASSERT_TRUE(expected.ends_with("\r\n")) << "the template's line end is CR LF";

  auto context = ordra::build_app_context();
  const auto& page = context.assets.at("/index.html");
  EXPECT_EQ(page.bytes, expected);
  EXPECT_EQ(page.bytes.size(), expected.size());
}

}  // namespace
