/*
 * Reads named arguments out of a call's body and turns every miss into the framework's rejection
 * text. Each public reader first asks lookup for the value. A required reader then reports an
 * absent key as missing, while an optional reader returns an empty optional for an absent key or a
 * JSON null. A present value goes to as_text or as_u64 for the type check. A raw body fails every
 * reader, required or optional.
 */
#include "framework/args.h"

namespace fw {

namespace {

// With key `path` and name `open` the text starts with invalid args `path` for command `open`: and
// the reason follows.
std::string invalid_args(std::string_view key, std::string_view name, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: " + std::string(reason);
}

// How the JSON reader names a value it did not expect.
std::string describe(const Json& v) {
  // Both integer kinds are named integer; anything not listed, objects included, is named a map.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      // The string is dumped as quoted JSON with the replace handler, so invalid UTF-8 shows as
      // U+FFFD instead of throwing.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// The value under `key`, or the missing-key / bytes-payload rejection. A null pointer with
// success means the key is absent.
sys::Result<const Json*> lookup(const CommandCall& call, std::string_view key) {
  if (call.is_raw()) {
    return sys::fail(invalid_args(key, call.name,
                                  "command " + call.name + " expected a value for key " +
                                      std::string(key) + " but the IPC call used a bytes payload"));
  }
  const Json& body = *call.json_body();
  // A body that is not an object, such as an array, counts as having no keys, so a required reader
  // then reports the key as missing.
  if (!body.is_object()) return static_cast<const Json*>(nullptr);
  auto it = body.find(key);
  if (it == body.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

std::string missing(const CommandCall& call, std::string_view key) {
  return invalid_args(key, call.name,
                      "command " + call.name + " missing required key " + std::string(key));
}

sys::Result<std::string> as_text(const CommandCall& call, std::string_view key, const Json& v) {
  if (!v.is_string()) {
    return sys::fail(
        invalid_args(key, call.name, "invalid type: " + describe(v) + ", expected a string"));
  }
  return v.get<std::string>();
}

sys::Result<std::uint64_t> as_u64(const CommandCall& call, std::string_view key, const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Values built in the program (not parsed) hold non-negative integers as signed.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  // Only a negative integer gets here, and it is a wrong value, not a wrong type: -3 gives invalid
  // value: integer `-3`, expected u64. Floats, strings and the rest get the type message below.
  if (v.is_number_integer()) {
    return sys::fail(
        invalid_args(key, call.name, "invalid value: " + describe(v) + ", expected u64"));
  }
  return sys::fail(invalid_args(key, call.name, "invalid type: " + describe(v) + ", expected u64"));
}

}  // namespace

sys::Result<std::string> arg_text(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key);
  // The raw-body rejection is passed on unchanged.
  if (!v) return tl::unexpected(v.error());
  if (!*v) return sys::fail(missing(call, key));
  return as_text(call, key, **v);
}

sys::Result<std::optional<std::string>> arg_optional_text(const CommandCall& call,
                                                          std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return tl::unexpected(v.error());
  // JSON null counts as absent, but a present value of the wrong type still fails.
  if (!*v || (*v)->is_null()) return std::optional<std::string>();
  return as_text(call, key, **v).map([](std::string s) { return std::optional(std::move(s)); });
}

sys::Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v) return sys::fail(missing(call, key));
  return as_u64(call, key, **v);
}

sys::Result<std::optional<std::uint64_t>> arg_optional_u64(const CommandCall& call,
                                                           std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::optional<std::uint64_t>();
  return as_u64(call, key, **v).map([](std::uint64_t n) { return std::optional(n); });
}

}  // namespace fw
