// Routing, argument decoding and the permission check, through the driver's requests to the
// program in the test process.
#include <gtest/gtest.h>

#include "in_process_program.h"
#include "main/app_context.h"
#include "main/dispatch.h"

namespace {

using nlohmann::json;
using ordra::testing::InProcessProgram;
using ordra::testing::options_for;
using ordra::testing::UserFolders;

// Exact error text for a refused name, used whether the name is unknown or the caller is outside
// the allowed origin; replies are compared whole, so a change of wording must be made here too.
std::string acl(const std::string& name) {
  return "Command " + name + " not allowed by ACL";
}
// Error for an absent required key; the key appears twice, e.g. missing("dir", "ordra_list") gives
// "invalid args `dir` for command `ordra_list`: command ordra_list missing required key dir".
std::string missing(const std::string& key, const std::string& name) {
  return "invalid args `" + key + "` for command `" + name + "`: command " + name +
         " missing required key " + key;
}

// The table must follow kCommandNames index by index, and exactly four entries run as tasks; an
// entry marked Task outside the four names fails the name check.
TEST(CommandTable, HoldsTheTwentyOneNamesWithTheirRuns) {
  auto table = ordra::command_table();
  ASSERT_EQ(table.size(), ordra::kCommandNames.size());
  int tasks = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, ordra::kCommandNames[i]);
    if (table[i].runs == ordra::Runs::Task) {
      ++tasks;
      EXPECT_TRUE(table[i].name == "ordra_ai" || table[i].name == "ordra_ai_add" ||
                  table[i].name == "ordra_pdf_save_as" || table[i].name == "ordra_ifc_split")
          << table[i].name;
    }
  }
  EXPECT_EQ(tasks, 4);
}

TEST(Dispatch, NamesMatchExactly) {
  UserFolders user;
  InProcessProgram c(options_for(user));
  // Each name is off from a real one by case, a trailing space, a dropped letter, a bare prefix or
  // a trailing NUL (16 bytes, the last being \0), so prefix or case-folded matching would let one
  // through.
  const std::string names[] = {"Ordra_pdf_count",
                               "ordra_pdf_count ",
                               "ordra_pdf_coun",
                               "ordra_",
                               std::string("ordra_pdf_count\0", 16),
                               "plugin:opener|open_url"};
  for (const auto& name : names) {
    EXPECT_EQ(c.call(name), json({{"error", acl(name)}})) << name;
  }
  // The exact name with no body succeeds and answers the opened-PDF count, which starts at zero.
  EXPECT_EQ(c.call("ordra_pdf_count"), json({{"json", 0}}));
}

TEST(Dispatch, RefusesCallsFromOutsideTheSiteOrWindowMain) {
  UserFolders user;
  InProcessProgram c(options_for(user));
  // Plain http, a subdomain other than www, a non-default port, another host and a window other
  // than main each get the same ACL text as an unknown name.
  const json refused[] = {
      {{"url", "http://ordra.example/quarry"}},
      {{"url", "https://app.ordra.example/quarry"}},
      {{"url", "https://ordra.example:8443/quarry"}},
      {{"url", "https://other.test/quarry"}},
      {{"window", "settings"}},
  };
  for (const auto& extra : refused) {
    EXPECT_EQ(c.call("ordra_pdf_count", json::object(), extra),
              json({{"error", acl("ordra_pdf_count")}}))
        << extra;
  }
  // A wrong call key has its own error, distinct from an ACL refusal.
  EXPECT_EQ(c.call("ordra_pdf_count", json::object(), {{"key", "wrong-key-0123456789"}}),
            json({{"error", "invalid call key"}}));
  EXPECT_EQ(c.call("ordra_pdf_count", json::object(), {{"url", "https://www.ordra.example/x"}}),
            json({{"json", 0}}));
}

TEST(Dispatch, DecodesArgumentsInTheRowsOrder) {
  UserFolders user;
  InProcessProgram c(options_for(user));
  // Keys are checked in the command's declared row order: ordra_read has `path` and `len`, so the
  // missing `at` is reported.
  EXPECT_EQ(c.call("ordra_list"), json({{"error", missing("dir", "ordra_list")}}));
  EXPECT_EQ(c.call("ordra_read", {{"path", "a"}, {"len", 1}}),
            json({{"error", missing("at", "ordra_read")}}));
  // Both wrong: only the first is told.
  auto both = c.call("ordra_read", {{"path", 7}, {"at", "1"}, {"len", 1}});
  EXPECT_TRUE(both["error"].get<std::string>().starts_with(
      "invalid args `path` for command `ordra_read`: "));
  // A number sent as a string is a type error; it is not converted.
  auto string_at = c.call("ordra_read", {{"path", "a"}, {"at", "12"}, {"len", 1}});
  EXPECT_TRUE(string_at["error"].get<std::string>().starts_with(
      "invalid args `at` for command `ordra_read`: "));
  // A bytes payload cannot supply keyed values, so it fails on the command's first key.
  EXPECT_EQ(c.call_raw("ordra_read", "bytes"),
            json({{"error",
                   "invalid args `path` for command `ordra_read`: command ordra_read "
                   "expected a value for key path but the IPC call used a bytes payload"}}));
  auto string_n = c.call("ordra_pdf_read", {{"n", "0"}, {"at", 0}, {"len", 1}});
  EXPECT_TRUE(string_n["error"].get<std::string>().starts_with(
      "invalid args `n` for command `ordra_pdf_read`: "));
  // A task command decodes on its worker with the same texts.
  EXPECT_EQ(c.call("ordra_ifc_split"), json({{"error", missing("path", "ordra_ifc_split")}}));
  // A negative `n` is rejected, and the error names that key.
  EXPECT_EQ(
      c.call("ordra_pdf_save_as", {{"n", -1}}).value("error", "").find("`n`") != std::string::npos,
      true);
}

TEST(Dispatch, BodilessCommandsTakeAnyBody) {
  UserFolders user;
  InProcessProgram c(options_for(user));
  // Commands that take no arguments ignore the body's shape; object, array, string, null and,
  // below, raw bytes with NUL all answer the count.
  for (const json& body : {json::object(), json::array({1, 2}), json("text"), json(nullptr)}) {
    EXPECT_EQ(c.call("ordra_pdf_count", body), json({{"json", 0}})) << body;
  }
  EXPECT_EQ(c.call_raw("ordra_pdf_count", std::string("\0\1\2", 3)), json({{"json", 0}}));
}

}  // namespace
