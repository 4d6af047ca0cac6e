/*
 * Runs the two update steps that write the shared status record. The check moves the record from
 * "checking" to "offline", "none" or "ready". The download moves it through "getting", the byte
 * counters and "installing", then to "error" if control comes back. Each change goes through
 * change_status, so readers of status() see whole records. The download also shows its progress in
 * the title of the window that find_window names, and puts the saved title back before it records
 * the failure.
 */
#include "update/operations.h"

#include "update/status.h"
#include "update/titles.h"
#include "update/updater.h"

namespace update {

std::string display_name(const fw::AppRef& app) {
  return app.config().product_name.value_or("Ordra");
}

std::optional<Offer> check_update(const fw::AppRef& app) {
  UpdateState& upd = app.state<UpdateState>();
  upd.change_status([](UpdateStatus& s) {
    s.state = "checking";
    s.error.clear();
  });
  // The Result of make_updater chains into check_for_update, so a missing endpoint, a bad key and
  // a network failure all end in "offline".
  auto offer = make_updater(app.config()).and_then(check_for_update);
  if (!offer) {
    // A failed check keeps no text.
    upd.change_status([](UpdateStatus& s) { s.state = "offline"; });
    return std::nullopt;
  }
  // A good Result holding an empty optional means the check worked and no newer version was
  // offered.
  if (!*offer) {
    upd.change_status([](UpdateStatus& s) { s.state = "none"; });
    return std::nullopt;
  }
  const Offer& o = **offer;
  upd.change_status([&](UpdateStatus& s) {
    s.state = "ready";
    s.version = o.version;
    s.notes = o.notes;
  });
  return o;
}

void get_update(const fw::AppRef& app, const Offer& offer, FindWindow find_window) {
  const std::string name = display_name(app);
  UpdateState& upd = app.state<UpdateState>();
  upd.change_status([](UpdateStatus& s) {
    s.state = "getting";
    s.error.clear();
    s.done = 0;
    s.total = 0;
  });

  fw::Host& host = app.host();
  std::optional<std::string> window = find_window(app);
  std::optional<std::string> saved_title;
  if (window) {
    if (auto t = host.title(*window)) saved_title = *t;
  }

  // progress gets only each piece's size, so received keeps the running total that the record and
  // the title show.
  std::uint64_t received = 0;
  TitleProgress titles(name);
  auto progress = [&](std::uint64_t bytes, std::optional<std::uint64_t> total) {
    received += bytes;
    upd.change_status([&](UpdateStatus& s) {
      s.done = received;
      s.total = total.value_or(0);
    });
    if (!window) return;
    if (auto title = titles.next(received, total)) (void)host.set_title(*window, *title);
  };
  auto finish = [&] {
    upd.change_status([](UpdateStatus& s) { s.state = "installing"; });
    if (window) (void)host.set_title(*window, installing_title(name));
  };

  auto updater = make_updater(app.config());
  if (updater) updater->work_folder = app.known_folders().work;
  // download_and_install returns only on failure, so whatever it returns is the error to record; a
  // failed make_updater supplies its own error instead.
  sys::Error failure =
      updater ? download_and_install(*updater, offer, progress, finish) : updater.error();

  if (window && saved_title) (void)host.set_title(*window, *saved_title);
  upd.change_status([&](UpdateStatus& s) {
    s.state = "error";
    s.error = failure.text();
  });
}

}  // namespace update
