// The framework components and the scripts they inject into every page.
#include "framework/app.h"

namespace fw {

namespace {

// On a primary-button click that no page script handled, on a link with a blank target or
// clicked with Ctrl or Shift, to an http, https, mailto or tel address: hand it to the opener.
constexpr const char* kOpenerClickScript = R"JS((function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') { link = path[i]; break; }
    }
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    if (typeof window.__ordraInvoke === 'function') {
      window.__ordraInvoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
    }
  });
})();
)JS";

// alert sends its text without waiting; confirm asks with "OkCancel" and resolves to true
// when the answer is "Ok".
constexpr const char* kDialogOverrideScript = R"JS((function () {
  function invoke(args) {
    if (typeof window.__ordraInvoke !== 'function') return Promise.reject('no command channel');
    return window.__ordraInvoke('plugin:dialog|message', args);
  }
  window.alert = function (message) {
    invoke({ message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return invoke({ message: String(message), buttons: 'OkCancel' }).then(function (answer) {
      return answer === 'Ok';
    });
  };
})();
)JS";

}  // namespace

Component single_instance_component(
    std::function<void(AppRef, std::vector<std::string>, std::string)> on_second_launch) {
  return Component{"single-instance", "", std::move(on_second_launch)};
}

Component opener_component() {
  return Component{"opener", kOpenerClickScript, {}};
}

Component dialog_component() {
  return Component{"dialog", kDialogOverrideScript, {}};
}

Component updater_component() {
  return Component{"updater", "", {}};
}

}  // namespace fw
