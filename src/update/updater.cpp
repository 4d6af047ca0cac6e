/*
 * Builds an Updater from the configuration, asks its endpoints for an offer, then downloads,
 * verifies and starts the offered package. check_for_update tries each endpoint in order, returns
 * the first answer that read_answer accepts, and otherwise fails with the last error.
 * download_and_install keeps the whole package in memory, rejecting non-2xx statuses and oversize
 * bodies in its piece callback. It then calls finish, verifies the signature over the stored bytes
 * and hands them to install.
 */
#include "update/updater.h"

#include "sys/detached.h"
#include "sys/fs.h"
#include "update/errors.h"
#include "update/http.h"

namespace update {

namespace {

// Writes the verified bytes where only this user can reach them and starts them.
sys::Error install(const Updater& updater, const std::string& package) {
  auto folder = sys::private_work_folder();
  if (!folder) return folder.error();
  auto path = sys::write_private_executable(*folder, "ordra-update-", package);
  if (!path) return path.error();
  // When the start fails, the written executable is removed, so no unstarted file stays in the
  // private folder.
  if (auto started = sys::start_detached(*path, {updater.install_mode}); !started) {
    (void)sys::remove_file(*path);
    return started.error();
  }
  // install returns an Error only from the failure branches above; on success the process ends
  // here.
  sys::exit_now(0);
}

}  // namespace

sys::Result<Updater> make_updater(const fw::AppContext& config) {
  if (config.updater.endpoints.empty()) return sys::fail(errors::kNoEndpoint);
  auto key = parse_public_key(config.updater.pubkey);
  if (!key) return tl::unexpected(key.error());
  Updater u;
  for (const auto& e : config.updater.endpoints) {
    u.endpoints.push_back(endpoint_url(e, config.version.text()));
  }
  u.key = *key;
  u.install_mode = config.updater.install_mode;
  u.current = config.version;
  u.limits = config.updater.limits;
  return u;
}

sys::Result<std::optional<Offer>> check_for_update(const Updater& updater) {
  // With an empty endpoint list the loop never runs, and this initial error is the one returned.
  sys::Error last_error = errors::kNoEndpoint;
  for (const auto& url : updater.endpoints) {
    std::string body;
    HttpGet get;
    get.url = url;
    get.timeout = updater.limits.check;
    get.connect_timeout = updater.limits.connect;
    get.on_piece = [&](const HttpHead&, std::string_view piece) {
      // The size is checked before the append, so body never grows past max_answer.
      if (body.size() + piece.size() > updater.limits.max_answer) {
        return std::optional<std::string>(errors::kBadAnswer.text);
      }
      body += piece;
      return std::optional<std::string>();
    };
    auto head = http_get(get);
    if (!head) {
      last_error = head.error();
      continue;
    }
    auto answer = read_answer(head->status, body, updater.current);
    if (answer) return answer;
    last_error = answer.error();
  }
  return sys::fail(last_error);
}

sys::Error download_and_install(const Updater& updater, const Offer& offer,
                                const ProgressFn& progress, const FinishFn& finish) {
  std::string package;
  HttpGet get;
  get.url = offer.url;
  get.timeout = updater.limits.download;
  get.connect_timeout = updater.limits.connect;
  get.slow_bytes_per_second = updater.limits.slow_bytes_per_second;
  get.slow_window = updater.limits.slow_window;
  get.on_piece = [&](const HttpHead& head, std::string_view piece) {
    if (head.status < 200 || head.status > 299) {
      return std::optional<std::string>(errors::kStatusPrefix + status_text(head));
    }
    if (package.size() + piece.size() > updater.limits.max_package) {
      return std::optional<std::string>(errors::kTooLarge.text);
    }
    package += piece;
    // progress gets this piece's size, not the total so far, and the announced Content-Length,
    // which may be absent.
    progress(piece.size(), head.content_length);
    return std::optional<std::string>();
  };
  auto head = http_get(get);
  if (!head) return head.error();
  // An answer without a body never reached the piece callback.
  if (head->status < 200 || head->status > 299) return errors::kStatusPrefix + status_text(*head);
  // finish runs before verification, so the record and the title read "installing" while the
  // signature is checked.
  finish();
  if (auto verified = verify_signature(updater.key, offer.signature, package); !verified) {
    return verified.error();
  }
  return install(updater, package);
}

}  // namespace update
