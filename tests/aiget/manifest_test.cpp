// The manifest reader, the download list and the small folder and text helpers.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "aiget/digest.h"
#include "aiget/http.h"
#include "aiget/items.h"
#include "aiget/manifest.h"
#include "aiget/settings.h"
#include "headless_client.h"
#include "loopback_settings.h"
#include "sys/path.h"

namespace {

namespace fs = std::filesystem;
using namespace aiget;
using ordra::testing::TempDir;
using ordra::testing::write_file;

// The note keys, the numeric "name" and the null "mirrorNote" must all be skipped. The engine has
// no "as", and the second file has no size, so it reads as 0 and the total is 10 + 20 = 30.
const char* kGood = R"({
  "pack": "7", "note": {"any": [1, 2]}, "mirror": "https://m.example/p", "mirrorNote": null,
  "engine": {"name": "e", "url": "https://e.example/e.zip", "sha256": "ABCDEF0123456789ff",
             "size": 10},
  "files": [{"as": "model.gguf", "name": 5, "url": "https://x.example/m", "sha256": "aa",
             "size": 20},
            {"as": "mmproj.gguf", "url": "https://x.example/p", "sha256": "bb"}]
})";

TEST(Manifest, ReadsTheRecordsAndSkipsNotes) {
  auto pack = read_manifest(kGood);
  ASSERT_TRUE(pack) << pack.error().text();
  EXPECT_EQ(pack->pack, "7");
  EXPECT_EQ(pack->mirror, "https://m.example/p");
  EXPECT_EQ(pack->engine.url, "https://e.example/e.zip");
  EXPECT_EQ(pack->engine.as, "");
  ASSERT_EQ(pack->files.size(), 2u);
  EXPECT_EQ(pack->files[1].size, 0u);
  EXPECT_EQ(manifest_total(*pack), 30u);
}

// Text after the object is refused, but trailing whitespace is not. So are duplicate keys, a
// missing engine or sha256, a non-string pack, negative or fractional sizes, a null "as", and
// files given as an object. Arrays nested 128 deep inside note are refused, 127 deep are read, and
// an empty text or a top-level array is refused.
TEST(Manifest, RefusesEveryBrokenForm) {
  std::string deep = "{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
  std::string ok_deep = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string engine = R"("engine":{"url":"u","sha256":"s"})";
  const std::string base = R"("pack":"1","mirror":"m",)" + engine + R"(,"files":[])";
  const struct {
    std::string text;
    bool readable;
  } cases[] = {
      {"{" + base + "}", true},
      {"{" + base + "} \r\n", true},
      {"{" + base + "} x", false},
      {"{" + base + R"(,"pack":"2"})", false},
      {R"({"pack":"1","mirror":"m","files":[]})", false},
      {R"({"pack":1,"mirror":"m",)" + engine + R"(,"files":[]})", false},
      {R"({"pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":-1},"files":[]})",
       false},
      {R"({"pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","size":1.5},"files":[]})",
       false},
      {R"({"pack":"1","mirror":"m","engine":{"url":"u","sha256":"s","url":"v"},"files":[]})",
       false},
      {R"({"pack":"1","mirror":"m","engine":{"url":"u"},"files":[]})", false},
      {R"({"pack":"1","mirror":"m",)" + engine +
           R"(,"files":[{"as":null,"url":"u","sha256":"s"}]})",
       false},
      {R"({"pack":"1","mirror":"m",)" + engine + R"(,"files":{}})", false},
      {"{" + base + R"(,"note":)" + deep.substr(5, deep.size() - 6) + "}", false},
      {"{" + base + R"(,"note":)" + ok_deep.substr(5, ok_deep.size() - 6) + "}", true},
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.text);
    EXPECT_EQ(static_cast<bool>(r), c.readable) << c.text;
  }
}

// Both the compiled manifest and the test manifest must read, each with two files.
TEST(Manifest, CompiledAndTestManifestsAreReadable) {
  for (const auto& settings :
       {compiled_pack_settings(), aiget::testing::loopback_pack_settings()}) {
    auto pack = read_manifest(settings.manifest);
    ASSERT_TRUE(pack) << pack.error().text();
    EXPECT_EQ(pack->files.size(), 2u);
  }
}

TEST(DownloadList, EngineFirstThenFilesEachWithTheMirrorSecond) {
  auto pack = read_manifest(kGood);
  ASSERT_TRUE(pack);
  auto items = download_list(*pack);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].as, "engine.zip");
  EXPECT_EQ(items[0].urls,
            (std::vector<std::string>{"https://e.example/e.zip",
                                      "https://m.example/p/engine-ABCDEF012345.zip"}));
  EXPECT_EQ(items[0].sha256, "ABCDEF0123456789ff");
  EXPECT_EQ(items[1].urls,
            (std::vector<std::string>{"https://x.example/m", "https://m.example/p/7/model.gguf"}));
  EXPECT_EQ(items[2].as, "mmproj.gguf");
  // Here the second address joins the first and last string arguments with a slash.
  EXPECT_EQ(make_download_item(pack->files[0], "M", "L", "N").urls[1], "M/N");
}

TEST(EngineFolderName, TwelveCharactersInLowerCase) {
  // The folder name is "e-" plus the first 12 characters of the digest in lower case. A shorter
  // digest is used whole, and an empty one gives "e-".
  EXPECT_EQ(engine_folder_name("ABCDEF0123456789"), "e-abcdef012345");
  EXPECT_EQ(engine_folder_name("Ab1"), "e-ab1");
  EXPECT_EQ(engine_folder_name(""), "e-");
}

TEST(EngineFolderName, CutsByCharactersSoFolderAndMirrorNamesStayUtf8) {
  const std::string e = "\xc3\xa9";             // two bytes
  const std::string euro = "\xe2\x82\xac";      // three bytes
  const std::string clef = "\xf0\x9d\x84\x9e";  // four bytes
  std::string twelve_e;
  for (int i = 0; i < 12; ++i) twelve_e += e;
  const struct {
    std::string digest, first12;
  } cases[] = {
      {twelve_e + e + "ab", twelve_e},
      {"ABCDEFGHIJK" + euro + "Z", "ABCDEFGHIJK" + euro},
      {"ABCDEFGHIJKL" + clef, "ABCDEFGHIJKL"},
      {clef + clef + "0123456789ab", clef + clef + "0123456789"},
      {e + "X", e + "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digest);
    std::string lower = c.first12;
    // Only ASCII A–Z is lowered, so the expected folder name keeps multibyte characters unchanged,
    // while the mirror name keeps the original case.
    for (char& ch : lower) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    EXPECT_EQ(engine_folder_name(c.digest), "e-" + lower);
    // A pack with no files yields a single item, the engine, whose second address is the mirror
    // one.
    Pack pack{"7", "M", PackFile{"", "U", c.digest, 1}, {}};
    const auto items = download_list(pack);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].urls[1], "M/engine-" + c.first12 + ".zip");
    EXPECT_TRUE(sys::is_valid_utf8(engine_folder_name(c.digest)));
  }
}

TEST(ItemInstalled, EngineByItsNoteAndModelByItsFile) {
  TempDir dir;
  DownloadItem engine{{}, "engine.zip", "ABCDEF0123456789"};
  DownloadItem model{{}, "model.gguf", "aa"};
  EXPECT_FALSE(is_item_installed(dir.path(), engine));
  EXPECT_FALSE(is_item_installed(dir.path(), model));
  const struct {
    std::string text;
    bool installed;
  } notes[] = {
      {"e-abcdef012345", true},   {"  e-abcdef012345\r\n", true}, {"e-ABCDEF012345", false},
      {"e-abcdef0123456", false}, {"\xff e-abcdef012345", false}, {"", false},
  };
  for (const auto& n : notes) {
    write_file(dir / "engine.ok", n.text);
    EXPECT_EQ(is_item_installed(dir.path(), engine), n.installed) << n.text;
  }
  // A directory named like the model is not an install, but a symlink to a regular file is.
  fs::create_directory(dir / "model.gguf");
  EXPECT_FALSE(is_item_installed(dir.path(), model));
  fs::remove(dir / "model.gguf");
  write_file(dir / "real", "x");
  fs::create_symlink(dir / "real", dir / "model.gguf");
  EXPECT_TRUE(is_item_installed(dir.path(), model));
}

TEST(FolderSize, CountsOnlyFilesDirectlyInside) {
  TempDir dir;
  EXPECT_EQ(folder_size(dir / "missing"), 0u);
  write_file(dir / "a", std::string(100, 'a'));
  write_file(dir / "b.part", std::string(23, 'b'));
  fs::create_directory(dir / "e-1");
  write_file(dir / "e-1" / "llama-server", std::string(1000, 'c'));
  fs::create_symlink(dir / "a", dir / "link");
  // Only regular files directly inside are counted: 100 + 23 = 123. The subfolder's contents and
  // the symlink add nothing, and a missing folder gives 0.
  EXPECT_EQ(folder_size(dir.path()), 123u);
}

TEST(ContentLength, OnlyAnOptionalPlusAndDigitsAboveZero) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"5", 5},
      {"+5", 5},
      {"0005", 5},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"-1", std::nullopt},
      {"5 ", std::nullopt},
      {"5\t", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"5a", std::nullopt},
      {"\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_size(c.text), c.size) << "[" << c.text << "]";
}

TEST(Digest, HexAndFileDigestMatchTheKnownValues) {
  Sha256 d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i);
  d[0] = 0xf0;
  d[31] = 0xff;
  // hex_digest writes each byte as two lower-case hex digits, in order.
  EXPECT_EQ(hex_digest(d), "f00102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1eff");
  TempDir dir;
  const struct {
    std::string content;
    std::string sha;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Over one 1 MiB read: the blocks are joined in order.
      {std::string((1 << 20) + 1, 'a'),
       "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
  };
  for (const auto& c : cases) {
    write_file(dir / "f", c.content);
    auto f = sys::File::open_read(dir / "f");
    ASSERT_TRUE(f);
    auto digest = file_sha256(*f);
    ASSERT_TRUE(digest);
    EXPECT_EQ(hex_digest(*digest), c.sha);
  }
  // Digests compare without regard to case, and texts of different lengths never match.
  EXPECT_TRUE(digests_equal("ABcd", "abCD"));
  EXPECT_FALSE(digests_equal("abc", "abd"));
  EXPECT_FALSE(digests_equal("abc", "abcd"));
}

}  // namespace
