// Injected file-system faults at every step of a streamed write, a list update and a split:
// each failure answers the system's text, and no target is ever left damaged.
#include <cerrno>
#include <map>
#include <set>
#include <type_traits>

#include <gtest/gtest.h>

#include "docfolder/write_protocol.h"
#include "fault_env.h"
#include "headless_client.h"
#include "ifcsplit/split.h"
#include "sys/error.h"
#include "sys/fs.h"

namespace ordra::testing {
namespace {

namespace fs = std::filesystem;

struct Fault {
  FaultEnv::Op op;
  int err;
};

// The faults of a disk: full, failing, a rename that cannot be made, too many open files.
const Fault kFaults[] = {{FaultEnv::Open, EMFILE},  {FaultEnv::Write, ENOSPC},
                         {FaultEnv::Truncate, EIO}, {FaultEnv::Sync, EIO},
                         {FaultEnv::Rename, EXDEV}, {FaultEnv::Link, ENOSPC},
                         {FaultEnv::Read, EIO},     {FaultEnv::FreeBytes, EIO}};

// Runs `job` on the environment once cleanly to count its calls, then once per call of every
// kind in the table with that call failing; `check` sees each failure's text.
template <typename Setup, typename Job, typename Check>
void at_every_step(Setup setup, Job job, Check check) {
  FaultEnv env;
  setup();
  ASSERT_EQ(job(env), "") << "the clean run fails";
  std::map<int, int> counts;
  for (const Fault& f : kFaults) counts[f.op] = env.calls(f.op);
  int failures = 0;
  for (const Fault& f : kFaults) {
    for (int nth = 1; nth <= counts[f.op]; ++nth) {
      SCOPED_TRACE("call " + std::to_string(nth) + " of kind " + std::to_string(f.op));
      setup();
      env.reset();
      env.fail(f.op, nth, f.err);
      std::string error = job(env);
      check(error, sys::os_error_text(f.err));
      ++failures;
    }
  }
  EXPECT_GT(failures, 3);
}

TEST(Faults, StreamedWriteNeverDamagesItsTarget) {
  TempDir tmp;
  const fs::path target = tmp / "t.pdf";
  auto setup = [&] {
    fs::remove(tmp / "t.pdf.part");
    write_file(target, "old");
  };
  // Two pieces and the move into place; "" when all went through.
  auto job = [&](sys::FsEnv& env) -> std::string {
    const std::string a = "AAAA", b = "BBBBBB";
    auto first = docfolder::write_piece(
        env, target, 0, false, {reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
    if (!first) return first.error().text();
    auto second = docfolder::write_piece(
        env, target, 4, true, {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
    if (!second) return second.error().text();
    return "";
  };
  at_every_step(setup, job, [&](const std::string& error, const std::string& expected) {
    EXPECT_EQ(error, expected);
    EXPECT_EQ(read_file(target), "old");
  });
  // Cut-short writes still deliver every byte.
  FaultEnv env;
  env.short_transfers(true);
  setup();
  EXPECT_EQ(job(env), "");
  EXPECT_EQ(read_file(target), "AAAABBBBBB");
}

TEST(Faults, ListUpdateLeavesTheOldListAndNoTemporaries) {
  TempDir tmp;
  const fs::path list = tmp / "recent-pdf.json";
  auto setup = [&] {
    for (const auto& name : names_in(tmp.path())) fs::remove(tmp / name);
    write_file(list, R"(["/old.pdf"])");
  };
  auto job = [&](sys::FsEnv& env) -> std::string {
    auto r = sys::write_file_atomic(list, R"(["/new.pdf","/old.pdf"])", env);
    return r ? "" : r.error().text();
  };
  at_every_step(setup, job, [&](const std::string& error, const std::string& expected) {
    EXPECT_EQ(error, expected);
    EXPECT_EQ(read_file(list), R"(["/old.pdf"])");
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"recent-pdf.json"});
  });
  FaultEnv env;
  env.short_transfers(true);
  setup();
  EXPECT_EQ(job(env), "");
  EXPECT_EQ(read_file(list), R"(["/new.pdf","/old.pdf"])");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"recent-pdf.json"});
}

// Joins texts and numbers without "literal" + std::string (GCC 12 warns wrongly on it at -O3).
template <typename... T>
std::string cat(const T&... parts) {
  std::string out;
  auto add = [&](const auto& part) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(part)>>) {
      out.append(std::to_string(part));
    } else {
      out.append(part);
    }
  };
  (add(parts), ...);
  return out;
}

// `storeys` storeys, each containing one wall with a 3000-byte description.
std::string model(int storeys) {
  std::string out = cat(
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\n",
      "DATA;\n#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);\n");
  std::string aggregate = "#2=IFCRELAGGREGATES('g',$,$,$,#1,(";
  const std::string text(3000, 'x');
  for (int i = 0; i < storeys; ++i) {
    int s = 10 + 3 * i;
    out.append(cat("#", s, "=IFCBUILDINGSTOREY('s',$,'S", i, "',$,$,$,$,$,.ELEMENT.,0.);\n"));
    out.append(cat("#", s + 1, "=IFCWALL('w',$,'W','", text, "',$,$,$,$,$);\n"));
    out.append(cat("#", s + 2, "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#", s + 1, "),#", s,
                   ");\n"));
    aggregate.append(cat(i ? ",#" : "#", s));
  }
  return cat(out, aggregate, "));\nENDSEC;\nEND-ISO-10303-21;\n");
}

TEST(Faults, SplitLeavesNoWorkFilesAndOnlyWholePieces) {
  TempDir tmp;
  write_file(tmp / "m.ifc", model(70));  // two batches
  auto reference = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "ref");
  ASSERT_TRUE(reference) << reference.error().text();
  ASSERT_EQ(reference->size(), 70u);
  auto setup = [&] { fs::remove_all(tmp / "out"); };
  auto job = [&](sys::FsEnv& env) -> std::string {
    auto r = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", {}, {}, env);
    return r ? "" : r.error().text();
  };
  at_every_step(setup, job, [&](const std::string& error, const std::string& expected) {
    // A piece name that cannot be read is the empty name, by design: that split succeeds.
    if (!error.empty()) {
      EXPECT_EQ(error, expected);
    }
    if (!fs::exists(tmp / "out")) return;
    for (const auto& name : names_in(tmp / "out")) {
      EXPECT_FALSE(name.ends_with(".part")) << name;
      std::string bytes = read_file(tmp / "out" / name);
      EXPECT_TRUE(bytes.ends_with("ENDSEC;\nEND-ISO-10303-21;\n")) << name;
      if (!error.empty()) {
        EXPECT_TRUE(bytes == read_file(tmp / "ref" / name)) << name;
      }
    }
  });
  // Reads and writes cut short give the same pieces.
  FaultEnv env;
  env.short_transfers(true);
  setup();
  ASSERT_EQ(job(env), "");
  EXPECT_EQ(names_in(tmp / "out"), names_in(tmp / "ref"));
  for (const auto& name : names_in(tmp / "ref")) {
    EXPECT_TRUE(read_file(tmp / "out" / name) == read_file(tmp / "ref" / name)) << name;
  }
}

TEST(Faults, SplitThatWouldNotFitFailsBeforeWriting) {
  TempDir tmp;
  write_file(tmp / "m.ifc", model(3));
  FaultEnv env;
  env.free_space(4096);  // each piece holds a 3000-byte wall
  auto r = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", {}, {}, env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No space left on device (os error 28)");
  EXPECT_EQ(names_in(tmp / "out"), std::set<std::string>{});
  EXPECT_EQ(env.calls(FaultEnv::Write), 0);
  env.free_space(1 << 20);
  auto fits = ifcsplit::split_ifc_file(tmp / "m.ifc", tmp / "out", {}, {}, env);
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(fits->size(), 3u);
}

}  // namespace
}  // namespace ordra::testing
