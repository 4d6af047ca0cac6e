// Test agent of every test page: says hello when the page has loaded, then takes orders from
// the test server (long poll on /next) and reports what happened (POST /report).
(function () {
  'use strict';
  var id = Math.random().toString(36).slice(2) + '-' + Date.now().toString(36);
  var first = window.__e2eFirst || null;
  var isTop = window.top === window;

  function post(kind, data) {
    var body = JSON.stringify({ agent: id, kind: kind, href: location.href,
                                origin: location.origin, top: isTop, data: data || {} });
    return fetch('/report', { method: 'POST', body: body,
                              headers: { 'content-type': 'application/json' } })
      .catch(function () {});
  }

  function toBase64(buffer) {
    var bytes = new Uint8Array(buffer), s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  function fromBase64(text) {
    var s = atob(text), bytes = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return bytes;
  }

  // A body as the order describes it: a JSON value, or bytes as an ArrayBuffer, a Uint8Array,
  // or a Uint8Array view that starts inside a larger buffer.
  function makeBody(spec) {
    if (!spec || spec.json !== undefined) return spec ? spec.json : {};
    var bytes = fromBase64(spec.bytes);
    if (spec.as === 'arraybuffer') return bytes.buffer;
    if (spec.as === 'offset-view') {
      var big = new Uint8Array(bytes.length + 24);
      big.fill(0xEE);
      big.set(bytes, 11);
      return new Uint8Array(big.buffer, 11, bytes.length);
    }
    return bytes;
  }

  function describeAnswer(value) {
    if (value instanceof ArrayBuffer) {
      return { ok: true, raw: true, bytes: toBase64(value), length: value.byteLength };
    }
    return { ok: true, raw: false, value: value === undefined ? '(undefined)' : value };
  }

  function describeError(err) {
    return { ok: false, errorType: typeof err,
             error: typeof err === 'string' ? err : String(err && err.message || err) };
  }

  function invoke(fn, name, body, options) {
    try {
      return Promise.resolve(fn(name, body, options)).then(describeAnswer, describeError);
    } catch (e) {
      return Promise.resolve({ ok: false, thrown: true, errorType: typeof e, error: String(e) });
    }
  }

  // The page's hook for PDFs handed over by a second launch.
  window.__ordraPdfMore = function (list) {
    post('pdf-more', { list: list, isArray: Array.isArray(list) });
  };

  // Watches the opening screen from the moment this script runs: when it began to fade and
  // when it went. Orders "splash" get the record once the watch has ended.
  var watch = { seen: [], fadeAt: null, removedAt: null, done: false, waiting: [] };
  (function () {
    var started = performance.now();
    var timer = setInterval(function () {
      var el = document.getElementById('ordra-splash');
      var now = performance.now();
      if (el) {
        var cs = getComputedStyle(el);
        if (watch.fadeAt === null && el.style.opacity === '0') watch.fadeAt = now;
        if (watch.seen.length === 0) {
          watch.seen.push({ at: now, background: cs.backgroundColor, position: cs.position,
                            zIndex: cs.zIndex, inRoot: el.parentNode === document.documentElement,
                            inBody: !!(document.body && document.body.contains(el)),
                            ariaHidden: el.getAttribute('aria-hidden'),
                            text: el.textContent.trim() });
        }
      } else if (watch.seen.length && watch.removedAt === null) {
        watch.removedAt = now;
      }
      if (watch.removedAt !== null || now - started > 8000) {
        clearInterval(timer);
        watch.done = true;
        watch.present = !!el;
        watch.waiting.forEach(function (tag) { sendWatch(tag); });
      }
    }, 20);
  })();

  function sendWatch(tag) {
    post('splash-watch', { tag: tag, first: first, seen: watch.seen, fadeAt: watch.fadeAt,
                           removedAt: watch.removedAt, present: watch.present });
  }

  function splashWatch(tag) {
    if (watch.done) sendWatch(tag);
    else watch.waiting.push(tag);
  }

  var handlers = {
    ping: function (o) { post('pong', { tag: o.tag }); },
    navigate: function (o) { location.href = o.url; },
    invoke: function (o) {
      if (typeof window.__ordraInvoke !== 'function') {
        post('invoke', { tag: o.tag, ok: false, missing: true, error: 'no __ordraInvoke' });
        return;
      }
      invoke(window.__ordraInvoke, o.name, makeBody(o.body), o.options)
        .then(function (r) { r.tag = o.tag; post('invoke', r); });
    },
    click: function (o) {
      var a = document.createElement('a');
      a.href = o.href;
      a.textContent = 'link';
      if (o.download !== undefined) a.setAttribute('download', o.download);
      document.body.appendChild(a);
      // Report first: a download or a navigation may cancel the page's pending requests.
      post('clicked', { tag: o.tag }).then(function () { a.click(); });
    },
    frame: function (o) {
      var f = document.createElement('iframe');
      f.src = o.url;
      f.width = 300;
      f.height = 150;
      f.onload = function () { post('frame-loaded', { tag: o.tag }); };
      document.body.appendChild(f);
    },
    // A frame keeps the function of a child frame of its own origin, navigates that child to
    // the target address, and calls the kept function once the child has loaded.
    forge: function (o) {
      var f = document.createElement('iframe');
      var stage = 0, kept = null;
      f.width = 300;
      f.height = 150;
      f.onload = function () {
        if (stage === 0) {
          stage = 1;
          kept = f.contentWindow.__ordraInvoke;
          post('forge-kept', { tag: o.tag, keptType: typeof kept });
          f.src = o.target;
        } else if (stage === 1) {
          stage = 2;
          var childOrigin = null;
          try { childOrigin = f.contentWindow.location.href; } catch (e) { childOrigin = 'cross-origin'; }
          if (typeof kept !== 'function') {
            post('forge', { tag: o.tag, ok: false, missing: true, error: 'nothing kept' });
            return;
          }
          invoke(kept, o.name, makeBody(o.body), o.options).then(function (r) {
            r.tag = o.tag;
            r.childAfter = childOrigin;
            post('forge', r);
          });
        }
      };
      f.src = o.first;
      document.body.appendChild(f);
    },
    // A button over the whole page; a real click on it opens the pop-up.
    arm: function (o) {
      var b = document.createElement('button');
      b.id = 'e2e-button';
      b.textContent = 'open';
      b.addEventListener('click', function () {
        var w = window.open(o.url, '_blank');
        b.remove();
        post('popup', { tag: o.tag, isNull: w === null || w === undefined });
      });
      document.body.appendChild(b);
      requestAnimationFrame(function () {
        requestAnimationFrame(function () { post('armed', { tag: o.tag }); });
      });
    },
    // Runs a script given by the driver as a function body; its value (or its Promise's) is
    // reported. The hostile-page checks are written this way.
    run: function (o) {
      var result;
      try {
        result = Promise.resolve(new Function(o.code)());
      } catch (e) {
        result = Promise.reject(e);
      }
      result.then(function (v) { post('ran', { tag: o.tag, ok: true, value: v }); },
                  function (e) { var d = describeError(e); d.tag = o.tag; post('ran', d); });
    },
    close: function () { window.close(); },
    splash: function (o) { splashWatch(o.tag); }
  };

  var done = 0;
  function poll() {
    fetch('/next?agent=' + encodeURIComponent(id) + '&after=' + done, { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .then(function (orders) {
        orders.forEach(function (o) {
          if (o.seq <= done) return;
          done = o.seq;
          try { handlers[o.op](o); } catch (e) { post('agent-error', { op: o.op, error: String(e) }); }
        });
        poll();
      }, function () { setTimeout(poll, 200); });
  }

  function hello() {
    var el = document.getElementById('ordra-splash');
    post('hello', { first: first, splashAtLoad: !!el, invoke: typeof window.__ordraInvoke,
                    flagNow: window.__ORDRA_QUARRY__ === undefined ? null : window.__ORDRA_QUARRY__,
                    hasOpener: !!window.opener, title: document.title });
    poll();
  }

  if (document.readyState === 'complete') hello();
  else window.addEventListener('load', hello);
})();
