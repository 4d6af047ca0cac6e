// The updater component: asks the configured endpoint, downloads the offered package into
// memory, checks its minisign signature and hands the process over to it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/config.h"
#include "sys/result.h"
#include "update/endpoint.h"
#include "update/minisign.h"

namespace update {

struct Updater {
  std::vector<std::string> endpoints;  // placeholders filled
  PublicKey key;
  std::string install_mode;
  fw::SemVer current;
  fw::UpdaterLimits limits;
};

// Fails without an endpoint or with a malformed public key. The limits are the settings'.
sys::Result<Updater> make_updater(const fw::AppContext& config);

// Asks the endpoints in order; the first usable answer counts. None: no newer version.
sys::Result<std::optional<Offer>> check_for_update(const Updater& updater);

// A piece of `bytes` arrived; `total` is the announced size (Content-Length), when given.
using ProgressFn = std::function<void(std::uint64_t bytes, std::optional<std::uint64_t> total)>;
using FinishFn = std::function<void()>;

// Downloads the package (one GET, ended by the download deadline or a too slow transfer with
// the client's text), calls `finish` once after the last piece, checks the
// signature of exactly the received bytes, writes them to a new private executable and
// starts it detached with the install mode as its one argument; then the process ends with
// exit code 0 without exit handling. Comes back only with the failure.
sys::Error download_and_install(const Updater& updater, const Offer& offer,
                                const ProgressFn& progress, const FinishFn& finish);

}  // namespace update
