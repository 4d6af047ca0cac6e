/*
 * Builds the start script that shows the opening screen. It acts only on the site domain and its
 * subdomains, and only once per origin's session storage; if that storage throws, no screen
 * appears. It builds a fixed full-window overlay at the top z-index, with an SVG whose two
 * outlines draw themselves and whose four cells pop in at staggered delays, above the word
 * "Ordra". Reduced motion shows the end state at once. The overlay goes on the root element, and a
 * MutationObserver waits for that element when it does not exist yet. hide acts once: at load (at
 * once if loading is already complete), or after 6 s at the latest. It keeps the screen until 1.8
 * s after start, then fades it and removes it after 500 ms. For example, a load at 500 ms waits
 * 1300 ms more, while a load at 2500 ms fades at once.
 */
#include "main/opening_screen.h"

#include "framework/json.h"

namespace ordra {

namespace {

// Runs at the start of every top-level document. "__DOMAIN__" is replaced by the site domain
// as a JS string literal.
constexpr std::string_view kScript = R"JS((function () {
  var domain = __DOMAIN__;
  var host = location.hostname;
  if (host !== domain && !(host.length > domain.length + 1 &&
      host.slice(-(domain.length + 1)) === '.' + domain)) return;
  try {
    if (sessionStorage.getItem('ordra-splash') !== null) return;
    sessionStorage.setItem('ordra-splash', '1');
  } catch (e) {
    return;
  }
  var t0 = Date.now();
  var bg = '#0B302D';
  var svgNs = 'http://www.w3.org/2000/svg';
  var screen = document.createElement('div');
  screen.id = 'ordra-splash';
  screen.setAttribute('aria-hidden', 'true');
  screen.style.cssText = 'position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483647;' +
    'display:flex;flex-direction:column;align-items:center;justify-content:center;gap:18px;' +
    'background:' + bg + ';opacity:1;transition:opacity .45s ease;font-weight:600;' +
    'font-size:15px;line-height:1.2;font-family:system-ui,"Segoe UI",sans-serif;' +
    'letter-spacing:.2em;color:#F4EFE6;';
  var style = document.createElementNS(svgNs, 'style');
  style.textContent =
    '.ordra-roof{stroke-dasharray:1;stroke-dashoffset:1;' +
    'animation:ordra-draw 1.6s cubic-bezier(.6,0,.3,1) forwards}' +
    '.ordra-roof.inner{animation-delay:.25s}' +
    '.ordra-cell{opacity:0;transform-box:fill-box;transform-origin:center;transform:scale(.4);' +
    'animation:ordra-pop .35s ease-out forwards}' +
    '@keyframes ordra-draw{to{stroke-dashoffset:0}}' +
    '@keyframes ordra-pop{to{opacity:1;transform:scale(1)}}' +
    '@media (prefers-reduced-motion: reduce){.ordra-roof,.ordra-cell{animation:none;' +
    'stroke-dashoffset:0;opacity:1;transform:none}}';
  var svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('width', '132');
  svg.setAttribute('height', '132');
  svg.setAttribute('viewBox', '0 0 512 512');
  svg.appendChild(style);
  function add(tag, attrs) {
    var el = document.createElementNS(svgNs, tag);
    for (var k in attrs) el.setAttribute(k, attrs[k]);
    svg.appendChild(el);
    return el;
  }
  add('rect', { x: 0, y: 0, width: 512, height: 512, rx: 112, fill: bg });
  var roof = { fill: 'none', 'stroke-width': 24, 'stroke-linecap': 'round',
               'stroke-linejoin': 'round', pathLength: 1 };
  roof.d = 'M96 300 L256 130 L416 300 L416 404 L96 404 Z';
  roof.stroke = '#C8653A';
  roof['class'] = 'ordra-roof';
  add('path', roof);
  roof.d = 'M156 318 L256 212 L356 318';
  roof.stroke = '#F4EFE6';
  roof['class'] = 'ordra-roof inner';
  add('path', roof);
  var delays = ['.75s', '.85s', '.95s', '1.05s'];
  var cells = [[224, 300], [259, 300], [224, 335], [259, 335]];
  for (var i = 0; i < 4; i++) {
    var cell = add('rect', { x: cells[i][0], y: cells[i][1], width: 29, height: 29, rx: 4,
                             fill: '#D9A441', 'class': 'ordra-cell' });
    cell.style.animationDelay = delays[i];
  }
  var word = document.createElement('div');
  word.textContent = 'Ordra';
  word.style.opacity = '0.85';
  screen.appendChild(svg);
  screen.appendChild(word);

  // Beside the body, never inside it: appended to the root element as soon as it exists.
  if (document.documentElement) {
    document.documentElement.appendChild(screen);
  } else {
    var watch = new MutationObserver(function () {
      if (document.documentElement) {
        watch.disconnect();
        document.documentElement.appendChild(screen);
      }
    });
    watch.observe(document, { childList: true });
  }

  var hidden = false;
  function hide() {
    if (hidden) return;
    hidden = true;
    setTimeout(function () {
      screen.style.opacity = '0';
      setTimeout(function () {
        if (screen.parentNode) screen.parentNode.removeChild(screen);
      }, 500);
    }, Math.max(0, 1800 - (Date.now() - t0)));
  }
  if (document.readyState === 'complete') hide();
  else window.addEventListener('load', hide);
  setTimeout(hide, 6000);
})();
)JS";

}  // namespace

std::string opening_screen_script(std::string_view site_domain) {
  // The template is copied, so each call starts from the placeholder.
  std::string s(kScript);
  // The JSON string text is also a JS string literal, quotes included: x.org becomes "x.org", and
  // any quotes or backslashes in the domain are escaped.
  std::string literal = fw::Json(std::string(site_domain)).dump();
  // 10 is the length of "__DOMAIN__"; only its first occurrence is replaced, and the template
  // holds exactly one.
  s.replace(s.find("__DOMAIN__"), 10, literal);
  return s;
}

}  // namespace ordra
