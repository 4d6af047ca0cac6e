/*
 * Builds the update endpoint's address from a template and turns the endpoint's HTTP answer into
 * an optional Offer, answering the fixed errors from errors.h for any answer of the wrong form.
 */
#include "update/endpoint.h"

#include "framework/json.h"
#include "update/errors.h"
#include "update/semver.h"

namespace update {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains the placeholder is
  // not replaced again.
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Null when the key is missing or its value is not a string.
const fw::Json* text_field(const fw::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::string_view platform_target() {
  return "linux";
}

// Chosen at compile time from the target architecture macros.
std::string_view platform_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#else
  return "unknown";
#endif
}

std::string endpoint_url(std::string_view url_template, std::string_view current_version) {
  std::string url(url_template);
  replace_all(url, "{{target}}", platform_target());
  replace_all(url, "{{arch}}", platform_arch());
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

sys::Result<std::optional<Offer>> read_answer(long status, std::string_view body,
                                              const fw::SemVer& current) {
  if (status == 204) return std::optional<Offer>{};
  if (status != 200) return sys::fail(errors::kBadAnswer);
  // Parsed without exceptions: invalid JSON comes back as a discarded value.
  fw::Json answer = fw::Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return sys::fail(errors::kBadAnswer);
  const fw::Json* version = text_field(answer, "version");
  if (!version) return sys::fail(errors::kBadAnswer);
  auto offered = parse_semver(version->get_ref<const std::string&>());
  if (!offered) return sys::fail(errors::kBadVersion);
  // The version is compared before the platforms are read, so an answer offering the same or an
  // older version means no update even when it has no package for this platform.
  if (compare_semver(*offered, current) <= 0) return std::optional<Offer>{};

  Offer offer;
  offer.version = version->get<std::string>();
  // A missing or null notes field leaves the notes empty.
  if (auto notes = answer.find("notes"); notes != answer.end() && !notes->is_null()) {
    if (!notes->is_string()) return sys::fail(errors::kBadAnswer);
    offer.notes = notes->get<std::string>();
  }
  auto platforms = answer.find("platforms");
  if (platforms == answer.end() || !platforms->is_object()) return sys::fail(errors::kNoPlatform);
  // For example "linux-x86_64" on a 64-bit x86 build.
  std::string key = std::string(platform_target()) + "-" + std::string(platform_arch());
  auto entry = platforms->find(key);
  if (entry == platforms->end() || !entry->is_object()) return sys::fail(errors::kNoPlatform);
  const fw::Json* url = text_field(*entry, "url");
  const fw::Json* signature = text_field(*entry, "signature");
  if (!url || !signature) return sys::fail(errors::kBadAnswer);
  offer.url = url->get<std::string>();
  offer.signature = signature->get<std::string>();
  return std::optional<Offer>(std::move(offer));
}

}  // namespace update
