// Requests with "id" through the headless driver: dispatched at once, answered in any order,
// each exactly once. A task command never waits for another's blocking job, and the program
// can end while splits run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "headless_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ordra::testing::HeadlessClient;
using ordra::testing::UserFolders;
using ordra::testing::write_file;

// Appends texts and numbers (GCC 12 warns wrongly on "literal" + std::to_string(n) at -O3).
void add(std::string&) {}
// Integral values are written as decimal digits, and anything else is appended as text; a char or
// a bool therefore appears as its number.
template <typename T, typename... R>
void add(std::string& out, const T& first, const R&... rest) {
  if constexpr (std::is_integral_v<T>) {
    out += std::to_string(first);
  } else {
    out += first;
  }
  add(out, rest...);
}

// name("large", 3) gives "large3.ifc".
std::string name(const char* stem, int i) {
  std::string out = stem;
  add(out, i, ".ifc");
  return out;
}

// A model with `storeys` storeys of `walls` walls each, every wall contained in its storey.
std::string model(int storeys, int walls) {
  std::string s =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
      "FILE_NAME('m.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);\n";
  int id = 2;
  std::string storey_list;
  for (int f = 0; f < storeys; ++f) {
    int storey = id++;
    add(s, "#", storey, "=IFCBUILDINGSTOREY('s", f, "',$,'Floor ", f,
        "',$,$,$,$,$,.ELEMENT.,0.);\n");
    add(storey_list, storey_list.empty() ? "#" : ",#", storey);
    std::string contained;
    for (int w = 0; w < walls; ++w) {
      int wall = id++;
      add(s, "#", wall, "=IFCWALL('w", wall,
          "',$,'Wall with a name long enough to matter',$,$,$,$,$,$);\n");
      add(contained, contained.empty() ? "#" : ",#", wall);
    }
    add(s, "#", id++, "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(", contained, "),#", storey,
        ");\n");
  }
  add(s, "#", id, "=IFCRELAGGREGATES('g',$,$,$,#1,(", storey_list, "));\n");
  s += "ENDSEC;\nEND-ISO-10303-21;\n";
  return s;
}

// Members initialize in declaration order: docs and h both need user to exist first.
struct Concurrency : ::testing::Test {
  UserFolders user;
  fs::path docs = user.document_folder();
  HeadlessClient h{user};

  // Each test starts only after a plain call has answered, so the program is running before the
  // requests are sent.
  void SetUp() override { ASSERT_TRUE(h.call("ordra_folder").contains("json")); }

  // Eight large inputs (one file under eight names) and a tiny one.
  void put_models() {
    // The one large file is written first, and the hard links give the other seven names without
    // writing it again.
    write_file(docs / "large0.ifc", model(40, 3000));
    for (int i = 1; i < 8; ++i) {
      fs::create_hard_link(docs / "large0.ifc", docs / name("large", i));
    }
    write_file(docs / "tiny.ifc", model(1, 1));
  }
  void send_split(const json& id, const std::string& path) {
    h.send({{"id", id}, {"call", "ordra_ifc_split"}, {"args", {{"path", path}}}});
  }
};

TEST_F(Concurrency, ATinySplitIsAnsweredWhileEightLargeSplitsRun) {
  put_models();
  for (int i = 0; i < 8; ++i) send_split(i, name("large", i));
  send_split("tiny", "tiny.ifc");
  // A request without "id" is still answered in line, while the splits run.
  h.send({{"call", "ordra_pdf_count"}});

  std::vector<json> answers;
  // Eight large splits, the tiny split and the count: ten answers in all, each read once.
  for (int i = 0; i < 10; ++i) answers.push_back(h.read_answer());
  std::vector<json> order;
  for (const auto& a : answers) order.push_back(a.value("id", json("no id")));
  // The first numeric id is the earliest large answer. The tiny split and the count without an id
  // must both come before it, showing they were not queued behind a blocking split.
  auto first_large =
      std::find_if(order.begin(), order.end(), [](const json& id) { return id.is_number(); });
  auto tiny = std::find(order.begin(), order.end(), json("tiny"));
  auto count = std::find(order.begin(), order.end(), json("no id"));
  ASSERT_NE(tiny, order.end()) << json(order).dump();
  EXPECT_LT(tiny - order.begin(), first_large - order.begin()) << json(order).dump();
  EXPECT_LT(count - order.begin(), first_large - order.begin()) << json(order).dump();

  std::set<int> large_seen;
  for (const auto& a : answers) {
    if (!a.contains("id")) {
      // The only answer without an id is the count, which is 0 here.
      EXPECT_EQ(a, json({{"json", 0}}));
      continue;
    }
    ASSERT_TRUE(a.contains("json")) << a.dump();
    if (a["id"] == "tiny") {
      EXPECT_EQ(a["json"]["dir"], "tiny.ifc.floors");
      EXPECT_EQ(a["json"]["pieces"].size(), 1u);
      continue;
    }
    int i = a["id"].get<int>();
    // A set insert that returns false means the same id was answered twice.
    EXPECT_TRUE(large_seen.insert(i).second) << "answered twice: " << i;
    EXPECT_EQ(a["json"]["dir"], name("large", i) + ".floors");
    // Each large model has 40 storeys, so 40 pieces, and the last one holds that storey's 3000
    // walls.
    ASSERT_EQ(a["json"]["pieces"].size(), 40u);
    EXPECT_EQ(a["json"]["pieces"][39]["elements"], 3000);
  }
  EXPECT_EQ(large_seen.size(), 8u);
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(Concurrency, AThousandSmallCallsAreEachAnsweredOnceWithTheirId) {
  write_file(docs / "a.txt", "hello");
  const json base64_hello = "aGVsbG8=";
  struct Kind {
    json request;
    json answer;  // without the id
  };
  // Seven kinds are cycled by i % 7, mixing a count, a good read, a bad path, a missing file, a
  // non-IFC file, a name refused for its case and a non-string call.
  const std::vector<Kind> kinds = {
      {{{"call", "ordra_pdf_count"}}, {{"json", 0}}},
      {{{"call", "ordra_read"}, {"args", {{"path", "a.txt"}, {"at", 0}, {"len", 5}}}},
       {{"raw", base64_hello}}},
      {{{"call", "ordra_read"}, {"args", {{"path", "../a.txt"}, {"at", 0}, {"len", 5}}}},
       {{"error", "bad path"}}},
      {{{"call", "ordra_pdf_save_as"}, {"args", {{"n", 3}}}}, {{"error", "no file"}}},
      {{{"call", "ordra_ifc_split"}, {"args", {{"path", "a.txt"}}}},
       {{"error", "not an IFC file"}}},
      {{{"call", "Ordra_pdf_count"}}, {{"error", "Command Ordra_pdf_count not allowed by ACL"}}},
      {{{"call", 5}}, {{"bad_request", "unknown request"}}},
  };
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    json req = kinds[i % kinds.size()].request;
    std::string id = "c";
    add(id, i);
    req["id"] = id;
    h.send(req);
  }
  std::map<std::string, json> by_id;
  // Answers may come in any order, so they are matched by id. A repeated id fails at once, and the
  // size check then proves that all 1000 arrived.
  for (int i = 0; i < n; ++i) {
    json a = h.read_answer();
    ASSERT_TRUE(a.contains("id")) << a.dump();
    std::string id = a["id"];
    EXPECT_TRUE(by_id.emplace(id, a).second) << "answered twice: " << id;
  }
  ASSERT_EQ(by_id.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string id = "c";
    add(id, i);
    json expected = kinds[i % kinds.size()].answer;
    expected["id"] = id;
    EXPECT_EQ(by_id[id], expected) << id;
  }
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(Concurrency, EndOfInputWaitsForTheStartedCalls) {
  put_models();
  send_split("tiny", "tiny.ifc");
  send_split(0, "large0.ifc");
  // Input ends right after dispatch, and both answers must still come before the program ends.
  h.close_input();
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    json a = h.read_answer();
    ASSERT_TRUE(a.contains("json")) << a.dump();
    // dump keeps the JSON form, so the string id "tiny" and the number 0 stay distinct.
    ids.insert(a["id"].dump());
  }
  EXPECT_EQ(ids, (std::set<std::string>{"\"tiny\"", "0"}));
  EXPECT_EQ(h.finish(), 0);
}

TEST_F(Concurrency, TheProgramEndsCleanlyWhileSplitsRun) {
  put_models();
  for (int i = 0; i < 8; ++i) send_split(i, name("large", i));
  h.send({{"exit", true}});
  // Answers of splits that finish first may come before the exit's own.
  json a;
  // Lines with an id belong to splits; the first line without one is the exit's answer.
  do {
    a = h.read_answer();
  } while (a.contains("id"));
  EXPECT_EQ(a, json({{"ok", true}}));
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
