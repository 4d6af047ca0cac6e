/*
 * Reads the manifest text in two passes: a SAX pass with ShapeCheck refuses unreadable JSON,
 * repeated keys and deep nesting, then a DOM parse reads the fields. text_field and pack_file turn
 * the engine and each listed file into a PackFile, and the first error found ends the read.
 * manifest_total adds up the sizes the manifest declares.
 */
#include "aiget/manifest.h"

#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

namespace aiget {

namespace {

using nlohmann::json;

// Open objects and open arrays count together, so the 129th nested container of either kind stops
// the parse.
constexpr std::size_t kMaxDepth = 128;

sys::Error invalid(std::string text) {
  return {sys::ErrorKind::invalid, std::move(text)};
}

// Refuses repeated keys in any object and nesting deeper than kMaxDepth; the values are read
// in a second pass.
class ShapeCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Each open object gets its own key set, so the same key in two different objects is allowed.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return keys_.size() + arrays_ <= kMaxDepth;
  }
  // insert reports false for a key already seen in the innermost open object, so {"a":1,"a":2}
  // stops the parse.
  bool key(string_t& k) override { return keys_.back().insert(k).second; }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    ++arrays_;
    return keys_.size() + arrays_ <= kMaxDepth;
  }
  bool end_array() override {
    --arrays_;
    return true;
  }
  // Returning false makes sax_parse report failure rather than go on.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::set<std::string>> keys_;
  std::size_t arrays_ = 0;
};

// A missing optional key gives an empty string, but a present key of another type is an error even
// when optional.
sys::Result<std::string> text_field(const json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return sys::fail(invalid(std::string("missing field `") + key + "`"));
    return std::string();
  }
  if (!it->is_string()) return sys::fail(invalid(std::string("`") + key + "` is not a string"));
  return it->get<std::string>();
}

// The fields are checked in the order as, url, sha256, so that order decides which error is
// reported; size stays 0 when absent.
sys::Result<PackFile> pack_file(const json& value) {
  if (!value.is_object()) return sys::fail(invalid("a pack file is not an object"));
  PackFile f;
  auto as = text_field(value, "as", false);
  if (!as) return sys::fail(as.error());
  auto url = text_field(value, "url", true);
  if (!url) return sys::fail(url.error());
  auto sha = text_field(value, "sha256", true);
  if (!sha) return sys::fail(sha.error());
  f.as = std::move(*as);
  f.url = std::move(*url);
  f.sha256 = std::move(*sha);
  if (auto it = value.find("size"); it != value.end()) {
    // A negative or fractional number is not unsigned and so fails here.
    if (!it->is_number_unsigned()) return sys::fail(invalid("`size` is not an unsigned integer"));
    f.size = it->get<std::uint64_t>();
  }
  return f;
}

}  // namespace

sys::Result<Pack> read_manifest(std::string_view text) {
  ShapeCheck check;
  // The strict flag makes any text after the JSON value a failure.
  if (!json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true)) {
    return sys::fail(invalid("the manifest is not readable JSON"));
  }
  json root = json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object())
    return sys::fail(invalid("the manifest is not an object"));
  Pack pack;
  auto name = text_field(root, "pack", true);
  if (!name) return sys::fail(name.error());
  auto mirror = text_field(root, "mirror", true);
  if (!mirror) return sys::fail(mirror.error());
  pack.pack = std::move(*name);
  pack.mirror = std::move(*mirror);
  // The engine is read with the same rules as a file, so it too needs url and sha256.
  auto engine = root.find("engine");
  if (engine == root.end()) return sys::fail(invalid("missing field `engine`"));
  auto e = pack_file(*engine);
  if (!e) return sys::fail(e.error());
  pack.engine = std::move(*e);
  auto files = root.find("files");
  if (files == root.end()) return sys::fail(invalid("missing field `files`"));
  if (!files->is_array()) return sys::fail(invalid("`files` is not a list"));
  // One bad entry fails the whole manifest; an empty list is accepted.
  for (const json& v : *files) {
    auto f = pack_file(v);
    if (!f) return sys::fail(f.error());
    pack.files.push_back(std::move(*f));
  }
  return pack;
}

std::uint64_t manifest_total(const Pack& pack) {
  // Saturates rather than wraps: a sum past the largest value is no meaningful size.
  std::uint64_t total = pack.engine.size;
  for (const PackFile& f : pack.files) {
    // With total at UINT64_MAX - 5 and a size of 10, the test 10 > 5 holds and the total stays at
    // UINT64_MAX.
    total = f.size > UINT64_MAX - total ? UINT64_MAX : total + f.size;
  }
  return total;
}

}  // namespace aiget
