#!/usr/bin/python3
"""End-to-end checks of the real program in a real window.

run-e2e.sh prepares the machine (test certificate authority, host names, X server, D-Bus
session bus, temporary user folders, the test default handler) and starts this driver, which
serves the test site on 127.0.0.1 (https on 443, http on 80), starts the program, drives its
pages through the test agent of every page (site/agent.js), and checks what the pages report,
what the screen shows, what the system opener received and which files appeared.
"""

import argparse
import base64
import hashlib
import http.server
import json
import random
import os
import re
import secrets
import signal
import ssl
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse

SPLASH_RGB = (0x0B, 0x30, 0x2D)
PAGE_RGB = (0xE6, 0xE6, 0xFA)
PAGE_CSS = '#E6E6FA'
WINDOW_TITLE = 'Ordra Quarry & Vendora'
EDITION_VERSION = '1.0.0'
SITE_DOMAIN = [None]  # set from the command line


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def nonce():
    return secrets.token_hex(6)


# ----------------------------------------------------------------------------- reports and orders

class Hub:
    """What the pages reported, which requests the servers saw, and orders waiting for agents."""

    def __init__(self):
        self.cv = threading.Condition()
        self.reports = []
        self.requests = []
        self.orders = {}

    def add_report(self, report):
        with self.cv:
            report['seq'] = len(self.reports)
            report['received'] = time.monotonic()
            self.reports.append(report)
            self.cv.notify_all()

    def add_request(self, request):
        with self.cv:
            self.requests.append(request)
            self.cv.notify_all()

    def mark(self):
        with self.cv:
            return len(self.reports)

    def wait(self, pred, timeout, since=0, what='a report'):
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for r in self.reports[since:]:
                    if pred(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure('timed out after %gs waiting for %s' % (timeout, what))
                self.cv.wait(left)

    def find(self, pred, since=0):
        with self.cv:
            return [r for r in self.reports[since:] if pred(r)]

    def seen_requests(self, pred):
        with self.cv:
            return [r for r in self.requests if pred(r)]

    def order(self, agent, **order):
        with self.cv:
            queue = self.orders.setdefault(agent, [])
            order['seq'] = len(queue) + 1
            queue.append(order)
            self.cv.notify_all()

    def take_orders(self, agent, after, timeout):
        """Orders after the agent's last one. They stay, so an order whose answer the page
        lost (a navigation cancels its requests) is given again on its next poll."""
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                queue = self.orders.get(agent, [])
                if len(queue) > after:
                    return queue[after:]
                left = deadline - time.monotonic()
                if left <= 0:
                    return []
                self.cv.wait(left)


# ----------------------------------------------------------------------------- the test site

class Site:
    def __init__(self, site_dir, hub):
        self.hub = hub
        with open(os.path.join(site_dir, 'page.html'), encoding='utf-8') as f:
            self.page = f.read()
        with open(os.path.join(site_dir, 'agent.js'), 'rb') as f:
            self.agent = f.read()
        self.seed = os.urandom(32)
        self.files = {}

    def file_bytes(self, name):
        """Contents of a download, made for this run."""
        if name not in self.files:
            out, block = bytearray(), 0
            while len(out) < 150000:
                out += hashlib.sha256(self.seed + name.encode() + block.to_bytes(4, 'big')).digest()
                block += 1
            self.files[name] = bytes(out)
        return self.files[name]


def make_handler(site, scheme):
    hub = site.hub

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def setup(self):
            self.request.settimeout(60)
            if isinstance(self.request, ssl.SSLSocket):
                self.request.do_handshake()
            super().setup()

        def log_message(self, *args):
            pass

        def send(self, code, body=b'', ctype='text/plain; charset=utf-8', headers=()):
            self.send_response(code)
            self.send_header('Content-Type', ctype)
            self.send_header('Content-Length', str(len(body)))
            self.send_header('Cache-Control', 'no-store')
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            if body and self.command != 'HEAD':
                self.wfile.write(body)

        def host(self):
            return (self.headers.get('Host') or '').rsplit(':', 1)[0].lower()

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            hub.add_request({'method': 'GET', 'scheme': scheme, 'host': self.host(),
                             'path': url.path, 'target': self.path, 'at': time.monotonic()})
            if url.path == '/agent.js':
                self.send(200, site.agent, 'text/javascript; charset=utf-8')
            elif url.path == '/next':
                agent = query.get('agent', [''])[0]
                try:
                    after = int(query.get('after', ['0'])[0])
                except ValueError:
                    after = 0
                orders = hub.take_orders(agent, after, 15)
                self.send(200, json.dumps(orders).encode(), 'application/json')
            elif url.path.startswith('/files/'):
                name = urllib.parse.unquote(url.path[len('/files/'):])
                headers = []
                ctype = 'application/pdf' if name.endswith('.pdf') else 'application/octet-stream'
                if 'attach' in query:
                    headers.append(('Content-Disposition', 'attachment; filename="%s"' % name))
                self.send(200, site.file_bytes(name), ctype, headers)
            elif url.path == '/redirect':
                self.send(302, headers=[('Location', query.get('to', ['/'])[0])])
            elif url.path.startswith('/api/'):
                self.send(204)
            elif url.path == '/favicon.ico':
                self.send(404)
            else:
                page = site.page.replace('__BACKGROUND__', PAGE_CSS)
                page = page.replace('__PATH__', re.sub(r'[^A-Za-z0-9/_.-]', '', url.path))
                self.send(200, page.encode(), 'text/html; charset=utf-8')

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get('Content-Length') or 0)
            body = self.rfile.read(length) if length else b''
            hub.add_request({'method': 'POST', 'scheme': scheme, 'host': self.host(),
                             'path': url.path, 'target': self.path, 'at': time.monotonic()})
            if url.path == '/report':
                try:
                    report = json.loads(body)
                except ValueError:
                    self.send(400)
                    return
                report['scheme'] = scheme
                report['host'] = self.host()
                hub.add_report(report)
                self.send(204)
            else:
                self.send(404)

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def start_servers(site, cert, key):
    https = Server(('127.0.0.1', 443), make_handler(site, 'https'))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    https.socket = ctx.wrap_socket(https.socket, server_side=True, do_handshake_on_connect=False)
    plain = Server(('127.0.0.1', 80), make_handler(site, 'http'))
    for s in (https, plain):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    return [https, plain]


# ----------------------------------------------------------------------------- the X screen

def run(cmd, timeout=20, check_rc=True):
    p = subprocess.run(cmd, capture_output=True, timeout=timeout)
    if check_rc and p.returncode != 0:
        raise Failure('%s failed (%d): %s' % (cmd[0], p.returncode, p.stderr.decode(errors='replace')))
    return p


def main_windows():
    p = run(['xdotool', 'search', '--name', '^' + re.escape(WINDOW_TITLE) + '$'], check_rc=False)
    return [int(w) for w in p.stdout.split()]


def top_level_windows():
    """Mapped top-level windows of the screen (children of the root with a size)."""
    p = run(['xwininfo', '-root', '-children'])
    ids = re.findall(rb'^\s+(0x[0-9a-f]+) ', p.stdout, re.M)
    out = []
    for wid in ids:
        info = window_info(int(wid, 16))
        if info and info['mapped'] and info['width'] > 1 and info['height'] > 1:
            out.append(int(wid, 16))
    return out


def window_info(wid):
    p = run(['xwininfo', '-id', str(wid)], check_rc=False)
    if p.returncode != 0:
        return None
    text = p.stdout.decode(errors='replace')

    def field(name):
        m = re.search(r'^\s*' + re.escape(name) + r':\s*(\S+)', text, re.M)
        return m.group(1) if m else None
    return {'x': int(field('Absolute upper-left X')), 'y': int(field('Absolute upper-left Y')),
            'width': int(field('Width')), 'height': int(field('Height')),
            'mapped': field('Map State') == 'IsViewable', 'state': field('Map State')}


def main_window(timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        ids = main_windows()
        for wid in ids:
            info = window_info(wid)
            if info and info['width'] > 100:
                return wid, info
        if time.monotonic() > deadline:
            raise Failure('no window titled %r appeared' % WINDOW_TITLE)
        time.sleep(0.2)


class Shot:
    def __init__(self, width, height, pixels, at):
        self.width, self.height, self.pixels, self.at = width, height, pixels, at

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


def screenshot(save=None):
    at = time.monotonic()
    p = run(['import', '-silent', '-window', 'root', '-depth', '8', 'ppm:-'], timeout=30)
    data = p.stdout
    parts, pos = [], 0
    while len(parts) < 4:  # magic, width, height, maxval, skipping comments
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    pos += 1
    check(parts[0] == b'P6' and parts[3] == b'255', 'unexpected screenshot format')
    shot = Shot(int(parts[1]), int(parts[2]), data[pos:], at)
    if save:
        run(['import', '-silent', '-window', 'root', save], timeout=30, check_rc=False)
    return shot


def sample_points(info):
    """Points of the window's client area away from its centre and edges."""
    pts = []
    for fx in (0.15, 0.5, 0.85):
        for fy in (0.15, 0.85):
            pts.append((info['x'] + int(info['width'] * fx), info['y'] + int(info['height'] * fy)))
    return pts


def close_to(c, ref, tol=8):
    return all(abs(a - b) <= tol for a, b in zip(c, ref))


def colours(shot, info):
    return [shot.rgb(x, y) for x, y in sample_points(info)]


def click_window_centre(info):
    x, y = info['x'] + info['width'] // 2, info['y'] + info['height'] // 2
    run(['xdotool', 'mousemove', '--sync', str(x), str(y)])
    time.sleep(0.1)
    run(['xdotool', 'click', '1'])


# ----------------------------------------------------------------------------- the program

class Program:
    def __init__(self, ctx, args, cwd, name):
        self.log_path = os.path.join(ctx.work, 'logs', name + '.log')
        self.log = open(self.log_path, 'ab')
        self.proc = subprocess.Popen([ctx.program] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        with open(os.path.join(ctx.work, 'pids'), 'a') as f:
            f.write('%d\n' % self.proc.pid)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        self.log.close()

    def tail(self, n=15):
        try:
            with open(self.log_path, 'rb') as f:
                lines = f.read().decode(errors='replace').splitlines()
            return '\n'.join(lines[-n:])
        except OSError:
            return ''


class Context:
    def __init__(self, args, hub, site):
        self.hub, self.web = hub, site
        self.program = args.program
        self.work = args.work
        self.opener_log = args.opener_log
        self.home = os.environ['HOME']
        self.documents = args.documents
        self.downloads = args.downloads
        self.site_domain = args.site_domain
        self.other = 'other.ordra-other.test'
        self.lookalike = 'x' + args.site_domain
        self.running = None
        self.top = None
        self.first_hello = None
        self.first_shots = []
        self.pdfs = os.path.join(self.work, 'pdfs')

    def url(self, host, path, scheme='https'):
        return '%s://%s%s' % (scheme, host, path)

    def site_url(self, path, sub=None):
        return self.url((sub + '.' if sub else '') + self.site_domain, path)

    # The program and its pages

    def launch(self, args):
        since = self.hub.mark()
        self.running = Program(self, args, self.pdfs, 'program')
        start = self.site_url('/quarry')
        try:
            hello = self.hub.wait(lambda r: r['kind'] == 'hello' and r['top'] and
                                  r['href'] == start, 90, since, 'the start page ' + start)
        except Failure:
            raise Failure('the start page never reported (program %s); program output:\n%s' %
                          ('running' if self.running.alive() else
                           'ended with %s' % self.running.proc.returncode, self.running.tail()))
        self.top = hello['agent']
        self.first_hello = hello
        return hello

    def stop(self):
        if self.running:
            self.running.stop()
            self.running = None

    def goto(self, url, timeout=30):
        n = nonce()
        full = url + ('&' if '?' in url else '?') + 'n=' + n
        since = self.hub.mark()
        self.hub.order(self.top, op='navigate', url=full)
        hello = self.hub.wait(lambda r: r['kind'] == 'hello' and r['top'] and r['href'] == full,
                              timeout, since, 'the page ' + full)
        self.top = hello['agent']
        return hello

    def ask(self, agent, kind, timeout=20, **order):
        tag = nonce()
        since = self.hub.mark()
        self.hub.order(agent, tag=tag, **order)
        return self.hub.wait(lambda r: r['kind'] == kind and r['agent'] == agent and
                             r['data'].get('tag') == tag, timeout, since,
                             '%s from the page (order %s)' % (kind, order.get('op')))['data']

    def invoke(self, name, body=None, raw=None, raw_as='uint8array', headers=None, agent=None,
               timeout=20):
        if raw is not None:
            spec = {'bytes': base64.b64encode(raw).decode(), 'as': raw_as}
        else:
            spec = {'json': {} if body is None else body}
        order = {'op': 'invoke', 'name': name, 'body': spec}
        if headers:
            order['options'] = {'headers': headers}
        return self.ask(agent or self.top, 'invoke', timeout, **order)

    def alive(self, agent=None):
        """The page is still the same document: its agent answers."""
        return self.ask(agent or self.top, 'pong', 10, op='ping')

    def opener_lines(self):
        try:
            with open(self.opener_log, encoding='utf-8', errors='replace') as f:
                return [line.rstrip('\n') for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_opener(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.opener_lines():
                return
            time.sleep(0.1)
        raise Failure('the system opener did not receive %r within %gs (it received %r)' %
                      (text, timeout, self.opener_lines()))


def acl_text(name):
    return 'Command %s not allowed by ACL' % name


def expect_answer(r, what):
    check(r.get('ok') is True, '%s: expected an answer, got rejection %r' % (what, r.get('error')))
    return r


def expect_refused(r, name, what):
    check(r.get('ok') is False and not r.get('missing'),
          '%s: expected a refusal, got %r' % (what, r.get('value', r.get('error'))))
    check(r.get('errorType') == 'string', '%s: the rejection is not a string: %r' % (what, r))
    check(r.get('error') == acl_text(name),
          '%s: expected %r, got %r' % (what, acl_text(name), r.get('error')))


# ----------------------------------------------------------------------------- checks: page

def wait_colours(ctx, ref, timeout, what, avoid=None):
    """Screenshots until every sample point shows `ref`; none may show `avoid` meanwhile."""
    wid, info = main_window()
    deadline = time.monotonic() + timeout
    last = None
    while True:
        shot = screenshot()
        last = colours(shot, info)
        if avoid is not None:
            bad = [c for c in last if close_to(c, avoid)]
            check(not bad, '%s: the screen showed %s' % (what, '#%02X%02X%02X' % avoid))
        if all(close_to(c, ref) for c in last):
            return shot
        if time.monotonic() > deadline:
            raise Failure('%s: expected #%02X%02X%02X at %s, saw %s' % (
                what, ref[0], ref[1], ref[2], sample_points(info),
                ['#%02X%02X%02X' % c for c in last]))
        time.sleep(0.05)


def page_setup(ctx):
    hello = ctx.launch([])
    # The opening screen stays at least 1800 ms: shoot while it is up.
    ctx.first_shot_error = None
    try:
        wait_colours(ctx, SPLASH_RGB, 1.5, 'opening screen on the first page')
        screenshot(os.path.join(ctx.work, 'artifacts', 'opening-screen.png'))
    except Failure as e:
        ctx.first_shot_error = str(e)
    ctx.first_watch = ctx.ask(hello['agent'], 'splash-watch', 20, op='splash')


def check_flag_before_first_script(ctx):
    first = ctx.first_hello['data']['first']
    check(first is not None, 'the first page ran no first script')
    check(first['flagType'] == 'string' and first['flag'] == EDITION_VERSION,
          'window.__ORDRA_QUARRY__ at the first page script: %r (%s)' %
          (first['flag'], first['flagType']))
    check(first['scriptsBefore'] == 1, 'the check did not run as the first page script')
    check(first['invoke'] == 'function',
          'window.__ordraInvoke is %s at the first page script' % first['invoke'])
    other = ctx.goto(ctx.url(ctx.other, '/flag'))
    f2 = other['data']['first']
    check(f2['flag'] == EDITION_VERSION,
          'flag on a page of another host: %r' % f2['flag'])


def check_opening_screen_first_page(ctx):
    first = ctx.first_hello['data']['first']
    check(first['splash'], 'no element "ordra-splash" when the first page script ran')
    check(first['splashInRoot'], 'the opening screen is not a child of the root element')
    check(ctx.first_shot_error is None, ctx.first_shot_error or '')
    w = ctx.first_watch
    check(w['seen'], 'the opening screen was never seen by the page')
    s = w['seen'][0]
    check(s['background'] == 'rgb(11, 48, 45)', 'opening screen background %s' % s['background'])
    check(s['inRoot'] and not s['inBody'], 'the opening screen is inside the body')
    check(s['ariaHidden'] == 'true', 'aria-hidden is %r' % s['ariaHidden'])
    check(s['position'] == 'fixed' and s['zIndex'] == '2147483647',
          'position %s, z-index %s' % (s['position'], s['zIndex']))
    check(w['fadeAt'] is not None and w['removedAt'] is not None,
          'the opening screen did not fade and go: %r' % w)
    shown = w['fadeAt'] - first['at']
    check(shown >= 1500, 'the opening screen began to fade %.0f ms after the first page script'
          % shown)
    check(w['removedAt'] >= w['fadeAt'] + 300, 'removed %.0f ms after the fade began' %
          (w['removedAt'] - w['fadeAt']))
    wait_colours(ctx, PAGE_RGB, 5, 'the page after the opening screen')


def expect_no_splash(ctx, hello, what):
    d = hello['data']
    check(not d['first']['splash'] and not d['splashAtLoad'],
          '%s: the opening screen element exists' % what)
    wait_colours(ctx, PAGE_RGB, 3, what, avoid=SPLASH_RGB)
    # Stays away for the time it would have shown.
    w = ctx.ask(hello['agent'], 'splash-watch', 20, op='splash')
    check(not w['seen'], '%s: the opening screen appeared later' % what)


def expect_splash(ctx, hello, what):
    d = hello['data']
    check(d['first']['splash'], '%s: no opening screen element at the first page script' % what)
    wait_colours(ctx, SPLASH_RGB, 1.5, what)
    w = ctx.ask(hello['agent'], 'splash-watch', 20, op='splash')
    check(w['seen'] and w['removedAt'] is not None, '%s: the screen did not show and go' % what)


def check_no_opening_screen_second_page(ctx):
    hello = ctx.goto(ctx.site_url('/second'))
    expect_no_splash(ctx, hello, 'a second page of the site\'s origin')


def check_no_opening_screen_other_host(ctx):
    hello = ctx.goto(ctx.url(ctx.other, '/elsewhere'))
    expect_no_splash(ctx, hello, 'a page of another host')
    hello = ctx.goto(ctx.url(ctx.lookalike, '/lookalike'))
    expect_no_splash(ctx, hello, 'a page of a host that only ends with the domain text')


def check_opening_screen_per_site_origin(ctx):
    hello = ctx.goto(ctx.site_url('/www-first', 'www'))
    expect_splash(ctx, hello, 'the first page of the www origin')
    hello = ctx.goto(ctx.site_url('/sub-first', 'sub'))
    expect_splash(ctx, hello, 'the first page of another subdomain')
    hello = ctx.goto(ctx.site_url('/www-second', 'www'))
    expect_no_splash(ctx, hello, 'a second page of the www origin')


# ----------------------------------------------------------------------------- checks: commands

def commands_setup(ctx):
    ctx.launch([os.path.join(ctx.pdfs, 'first.pdf')])


def check_command_answers(ctx):
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'ordra_pdf_count from the start page')
    check(r['value'] == 1, 'ordra_pdf_count answered %r for a program started with one PDF'
          % r['value'])
    r = expect_answer(ctx.invoke('ordra_folder'), 'ordra_folder from the start page')
    want = os.path.join(os.path.realpath(ctx.documents), 'Ordra')
    check(r['value'] == want, 'ordra_folder answered %r, expected %r' % (r['value'], want))
    check(os.path.isdir(want), 'the document folder %s was not made' % want)


def check_raw_round_trip(ctx):
    data = os.urandom(300001)
    cut = 123457
    path = 'e2e dir/round trip.bin'
    r = expect_answer(ctx.invoke('ordra_write', raw=data[:cut], raw_as='offset-view', headers={
        'x-ordra-path': urllib.parse.quote(path), 'x-ordra-at': '0'}), 'ordra_write piece 1')
    check(r['value'] == cut, 'ordra_write piece 1 answered %r, expected %d' % (r['value'], cut))
    r = expect_answer(ctx.invoke('ordra_write', raw=data[cut:], raw_as='arraybuffer', headers={
        'x-ordra-path': urllib.parse.quote(path), 'x-ordra-at': str(cut), 'x-ordra-last': '1'}),
        'ordra_write piece 2')
    check(r['value'] == len(data), 'ordra_write piece 2 answered %r' % r['value'])
    target = os.path.join(ctx.documents, 'Ordra', 'e2e dir', 'round trip.bin')
    with open(target, 'rb') as f:
        on_disk = f.read()
    check(on_disk == data, 'the written file differs from the bytes sent (%d of %d bytes)'
          % (len(on_disk), len(data)))
    r = expect_answer(ctx.invoke('ordra_read', {'path': path, 'at': 5, 'len': 200000}),
                      'ordra_read')
    check(r['raw'], 'ordra_read did not answer an ArrayBuffer: %r' % r)
    got = base64.b64decode(r['bytes'])
    check(got == data[5:200005], 'ordra_read gave %d bytes that differ from the file' % len(got))


def check_command_errors(ctx):
    r = ctx.invoke('ordra_read', {'at': 0, 'len': 1})
    want = ('invalid args `path` for command `ordra_read`: '
            'command ordra_read missing required key path')
    check(r['ok'] is False and r['errorType'] == 'string' and r['error'] == want,
          'ordra_read without path: expected rejection %r, got %r' % (want, r))
    expect_refused(ctx.invoke('ordra_pdf_Count'), 'ordra_pdf_Count', 'a name in other letter case')


def check_www_allowed(ctx):
    ctx.goto(ctx.site_url('/www-commands', 'www'))
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'ordra_pdf_count from the www subdomain')
    check(r['value'] == 1, 'ordra_pdf_count from www answered %r' % r['value'])


def check_refused_other_hosts(ctx):
    for host in (ctx.other, 'sub.' + ctx.site_domain, ctx.lookalike):
        ctx.goto(ctx.url(host, '/commands'))
        expect_refused(ctx.invoke('ordra_pdf_count'), 'ordra_pdf_count',
                       'ordra_pdf_count from https://' + host)
        expect_refused(ctx.invoke('ordra_folder'), 'ordra_folder', 'ordra_folder from ' + host)


def frame_agent(ctx, url, timeout=20):
    since = ctx.hub.mark()
    ctx.ask(ctx.top, 'frame-loaded', timeout, op='frame', url=url)
    return ctx.hub.wait(lambda r: r['kind'] == 'hello' and not r['top'] and r['href'] == url,
                        timeout, since, 'the frame ' + url)['agent']


def http_page_outcome(ctx, url, since, what):
    """An http page of the site either never runs in the window, or its commands are refused."""
    path = url.split(ctx.site_domain, 1)[1]
    try:
        hello = ctx.hub.wait(lambda r: r['kind'] == 'hello' and r['href'] == url, 6, since,
                             'the http page')
    except Failure:
        hello = None
    if hello is None:
        check(not ctx.hub.seen_requests(lambda r: r['scheme'] == 'http' and r['target'] == path),
              '%s: the program fetched %s but the page never reported' % (what, url))
        print('    %s: the http page did not load in the window' % what)
        return False
    expect_refused(ctx.invoke('ordra_pdf_count', agent=hello['agent']), 'ordra_pdf_count',
                   'ordra_pdf_count from ' + what)
    print('    %s: the http page loaded and its command was refused' % what)
    return True


def check_refused_http_page(ctx):
    holder = ctx.goto(ctx.site_url('/http-frame-holder'))
    # A frame of the site over plain http, inside an https page of the site.
    url = ctx.url(ctx.site_domain, '/http-frame?n=' + nonce(), 'http')
    since = ctx.hub.mark()
    ctx.hub.order(ctx.top, op='frame', url=url)
    http_page_outcome(ctx, url, since, 'an http frame of the site')
    ctx.alive(holder['agent'])
    # A top-level http page of the site, reached through a redirect from https.
    url = ctx.url(ctx.site_domain, '/http-top?n=' + nonce(), 'http')
    since = ctx.hub.mark()
    ctx.hub.order(ctx.top, op='navigate', url=ctx.site_url('/redirect?to=' + urllib.parse.quote(
        url, safe='')))
    if not http_page_outcome(ctx, url, since, 'an http page reached by a redirect'):
        ctx.alive(holder['agent'])


def check_refused_other_origin_frame(ctx):
    ctx.goto(ctx.site_url('/frames'))
    same = frame_agent(ctx, ctx.site_url('/frame-same?n=' + nonce()))
    r = expect_answer(ctx.invoke('ordra_pdf_count', agent=same), 'a frame of the site')
    check(r['value'] == 1, 'ordra_pdf_count from a frame of the site answered %r' % r['value'])
    other = frame_agent(ctx, ctx.url(ctx.other, '/frame-other?n=' + nonce()))
    expect_refused(ctx.invoke('ordra_pdf_count', agent=other), 'ordra_pdf_count',
                   'ordra_pdf_count from a frame of another origin')


def check_refused_kept_function(ctx):
    ctx.goto(ctx.url(ctx.other, '/forge'))
    target = ctx.site_url('/forge-target?n=' + nonce())
    since = ctx.hub.mark()
    r = ctx.ask(ctx.top, 'forge', 30, op='forge', first=ctx.url(ctx.other, '/forge-child'),
                target=target, name='ordra_pdf_count', body={'json': {}})
    kept = ctx.hub.find(lambda x: x['kind'] == 'forge-kept' and x['agent'] == ctx.top, since)
    check(kept and kept[0]['data']['keptType'] == 'function',
          'the frame could not keep the child frame\'s function')
    ctx.hub.wait(lambda x: x['kind'] == 'hello' and x['href'] == target, 10, since,
                 'the child frame\'s site page')
    check(r.get('ok') is False, 'the kept function answered %r after its frame moved to the site'
          % r.get('value'))
    if r.get('thrown'):
        # Refused at once: the call throws instead of returning a Promise.
        print('    kept function threw %r' % r.get('error'))
    else:
        check(r.get('errorType') == 'string', 'the rejection is not a string: %r' % r)
        print('    kept function refused with %r' % r.get('error'))


# ----------------------------------------------------------------------------- checks: navigation

def navigation_setup(ctx):
    ctx.launch([])
    ctx.goto(ctx.site_url('/navigation'))


def expect_stayed(ctx, since, what):
    pong = ctx.alive()
    check(pong is not None, '%s: the page did not answer' % what)
    news = ctx.hub.find(lambda r: r['kind'] == 'hello' and r['top'], since)
    check(not news, '%s: the window loaded %s' % (what, [r['href'] for r in news]))


def click_link(ctx, href, **extra):
    ctx.ask(ctx.top, 'clicked', 10, op='click', href=href, **extra)


def check_http_link(ctx):
    since = ctx.hub.mark()
    href = ctx.url(ctx.site_domain, '/plain-link?n=' + nonce(), 'http')
    click_link(ctx, href)
    ctx.wait_opener(href)
    expect_stayed(ctx, since, 'an http link')
    check(not ctx.hub.seen_requests(lambda r: r['target'] == href.split(ctx.site_domain)[1]),
          'the http address was loaded by the program')


def check_mailto_tel_links(ctx):
    for href in ('mailto:e2e-%s@%s?subject=hello' % (nonce(), ctx.site_domain),
                 'tel:+4512%s' % ''.join(str(b % 10) for b in os.urandom(6))):
        since = ctx.hub.mark()
        click_link(ctx, href)
        ctx.wait_opener(href)
        expect_stayed(ctx, since, href.split(':')[0] + ' link')


def check_file_address_dropped(ctx):
    target = os.path.join(ctx.work, 'file-target-%s.html' % nonce())
    with open(target, 'w') as f:
        f.write('<p>file</p>')
    since = ctx.hub.mark()
    before = len(ctx.opener_lines())
    click_link(ctx, 'file://' + target)
    click_link(ctx, 'ordra-e2e-custom:drop-' + nonce())
    sentinel = 'mailto:sentinel-%s@%s' % (nonce(), ctx.site_domain)
    click_link(ctx, sentinel)
    ctx.wait_opener(sentinel)
    got = ctx.opener_lines()[before:]
    check(got == [sentinel], 'the system opener received %r' % got)
    expect_stayed(ctx, since, 'a file address')


def popup(ctx, url):
    wid, info = main_window()
    ctx.ask(ctx.top, 'armed', 10, op='arm', url=url)
    since = ctx.hub.mark()
    tag_wait = ctx.hub.mark()
    click_window_centre(info)
    r = ctx.hub.wait(lambda x: x['kind'] == 'popup' and x['agent'] == ctx.top, 10, tag_wait,
                     'the pop-up click')
    return r, since


def check_popup_denied(ctx):
    for host in (ctx.other, ctx.lookalike):
        url = ctx.url(host, '/popup-denied?n=' + nonce())
        before = len(top_level_windows())
        r, since = popup(ctx, url)
        ctx.wait_opener(url)
        time.sleep(1.5)
        path = url.split(host)[1]
        check(not ctx.hub.seen_requests(lambda x: x['target'] == path),
              'the pop-up to %s was loaded by the program' % host)
        check(len(top_level_windows()) == before, 'a window opened for the pop-up to ' + host)
        expect_stayed(ctx, since, 'a pop-up to ' + host)


def check_popup_allowed(ctx):
    url = ctx.site_url('/popup-allowed?n=' + nonce(), 'sub')
    before = len(ctx.opener_lines())
    r, since = popup(ctx, url)
    hello = ctx.hub.wait(lambda x: x['kind'] == 'hello' and x['href'] == url, 20, since,
                         'the allowed pop-up\'s page')
    check(hello['data']['hasOpener'], 'the pop-up page has no opener')
    check(not r['data']['isNull'], 'window.open answered null for an allowed pop-up')
    check(len(ctx.opener_lines()) == before, 'the system opener got %r' %
          ctx.opener_lines()[before:])
    check(hello['agent'] != ctx.top, 'the pop-up replaced the page')
    ctx.alive()
    ctx.hub.order(hello['agent'], op='close')
    # A pop-up of the site itself opens too, but it is not window "main": refused.
    url = ctx.site_url('/popup-site?n=' + nonce())
    r, since = popup(ctx, url)
    hello = ctx.hub.wait(lambda x: x['kind'] == 'hello' and x['href'] == url, 20, since,
                         'the pop-up of the site')
    expect_refused(ctx.invoke('ordra_pdf_count', agent=hello['agent']), 'ordra_pdf_count',
                   'ordra_pdf_count from a pop-up window of the site')
    ctx.hub.order(hello['agent'], op='close')
    ctx.alive()


def wait_file(path, want, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path, 'rb') as f:
                if f.read() == want:
                    return
        except OSError:
            pass
        time.sleep(0.2)
    listing = os.listdir(os.path.dirname(path)) if os.path.isdir(os.path.dirname(path)) else None
    raise Failure('%s did not appear with the served bytes (folder holds %r)' % (path, listing))


def check_download(ctx):
    since = ctx.hub.mark()
    name = 'plan-%s.pdf' % nonce()
    click_link(ctx, ctx.site_url('/files/' + name), download=name)
    wait_file(os.path.join(ctx.downloads, name), ctx.web.file_bytes(name))
    expect_stayed(ctx, since, 'a download')
    name = 'sheet-%s.bin' % nonce()
    click_link(ctx, ctx.site_url('/files/' + name + '?attach=1'))
    wait_file(os.path.join(ctx.downloads, name), ctx.web.file_bytes(name))
    expect_stayed(ctx, since, 'a download by navigation')


# ----------------------------------------------------------------------------- checks: second launch

def second_setup(ctx):
    ctx.launch([os.path.join(ctx.pdfs, 'first.pdf')])
    ctx.goto(ctx.site_url('/second-launch'))


def second_launch(ctx, args, cwd=None, shell_cwd=None):
    since = ctx.hub.mark()
    log = os.path.join(ctx.work, 'logs', 'second-launch.log')
    with open(log, 'ab') as out:
        if shell_cwd:
            cmd = ['/bin/sh', '-c', 'mkdir -p "$1" && cd "$1" && rmdir "$1" && shift && exec "$@"',
                   'sh', shell_cwd, ctx.program] + args
            p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
        else:
            p = subprocess.Popen([ctx.program] + args, cwd=cwd or ctx.pdfs, stdout=out,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            rc = p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise Failure('the second launch did not end within 30 s')
    check(rc == 0, 'the second launch ended with exit code %d' % rc)
    check(ctx.running.alive(), 'the first program ended')
    return since


def wait_mapped(wid, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        info = window_info(wid)
        if info and info['mapped']:
            return info
        time.sleep(0.1)
    raise Failure('the window was not shown again (%s)' % (window_info(wid) or {}).get('state'))


def check_second_launch_pdfs(ctx):
    wid, info = main_window()
    run(['xdotool', 'windowunmap', '--sync', str(wid)])
    check(not window_info(wid)['mapped'], 'the window could not be hidden for the test')
    since = second_launch(ctx, ['b.pdf', 'notes.txt', 'a.pdf', 'missing.pdf'])
    r = ctx.hub.wait(lambda x: x['kind'] == 'pdf-more' and x['agent'] == ctx.top, 15, since,
                     'window.__ordraPdfMore')
    check(r['data']['isArray'] and r['data']['list'] == [1, 2],
          '__ordraPdfMore got %r, expected [1, 2]' % r['data']['list'])
    wait_mapped(wid)
    check(main_windows() == [wid], 'the second launch made a window')
    time.sleep(1)
    calls = ctx.hub.find(lambda x: x['kind'] == 'pdf-more', since)
    check(len(calls) == 1, '__ordraPdfMore was called %d times' % len(calls))
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'ordra_pdf_count after the hand-over')
    check(r['value'] == 3, 'ordra_pdf_count answered %r after two PDFs were handed over'
          % r['value'])


def check_second_launch_known_pdf(ctx):
    since = second_launch(ctx, [os.path.join(ctx.pdfs, 'first.pdf')], cwd=ctx.work)
    r = ctx.hub.wait(lambda x: x['kind'] == 'pdf-more' and x['agent'] == ctx.top, 15, since,
                     'window.__ordraPdfMore')
    check(r['data']['list'] == [0], '__ordraPdfMore got %r, expected [0]' % r['data']['list'])
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'ordra_pdf_count')
    check(r['value'] == 3, 'the registry grew to %r' % r['value'])


def check_second_launch_without_pdfs(ctx):
    since = second_launch(ctx, [])
    second_launch(ctx, ['notes.txt'], shell_cwd=os.path.join(ctx.work, 'gone-%s' % nonce()))
    ctx.alive()
    time.sleep(1.5)
    calls = ctx.hub.find(lambda x: x['kind'] == 'pdf-more', since)
    check(not calls, '__ordraPdfMore was called with %r' % [c['data']['list'] for c in calls])
    check(len(main_windows()) == 1, 'there are %d main windows' % len(main_windows()))


def check_second_launch_glib_options(ctx):
    # GLib's own option names are plain arguments of ours: handed over, never read.
    since = second_launch(ctx, ['a.pdf', '--gapplication-service'])
    r = ctx.hub.wait(lambda x: x['kind'] == 'pdf-more' and x['agent'] == ctx.top, 15, since,
                     'window.__ordraPdfMore')
    check(r['data']['list'] == [2], '__ordraPdfMore got %r, expected [2]' % r['data']['list'])
    for args in (['--gapplication-service'], ['--help'], ['--gapplication-app-id=x.y']):
        second_launch(ctx, args)
    check(len(main_windows()) == 1, 'there are %d main windows' % len(main_windows()))
    log = os.path.join(ctx.work, 'logs', 'second-launch.log')
    with open(log, 'rb') as f:
        text = f.read().decode(errors='replace')
    check('gapplication' not in text.lower() and 'usage' not in text.lower(),
          'a second launch printed GLib\'s option text:\n%s' % text[-600:])


# ----------------------------------------------------------------------------- checks: hostile pages

STALE = 'the calling document is no longer shown'

# Calls a kept function and describes the outcome: an answer, a rejection (its type and text),
# or a throw. Defined in every script of this group.
CALL_KEPT = r'''
function callKept(fn, name, body) {
  try {
    return Promise.resolve(fn(name, body || {})).then(
      function (v) { return { ok: true, value: v }; },
      function (e) { return { ok: false, errorType: typeof e,
                              error: typeof e === 'string' ? e : String(e && e.message || e) }; });
  } catch (e) {
    return Promise.resolve({ ok: false, thrown: true, error: String(e && e.message || e) });
  }
}
function loaded(f) { return new Promise(function (ok) { f.addEventListener('load', ok, { once: true }); }); }
'''


def run_script(ctx, code, agent=None, timeout=30):
    r = ctx.ask(agent or ctx.top, 'ran', timeout, op='run', code=CALL_KEPT + code)
    check(r.get('ok') is True, 'the page script failed: %r' % r.get('error'))
    return r['value']


def program_log(ctx):
    try:
        with open(ctx.running.log_path, 'rb') as f:
            return f.read().decode(errors='replace')
    except OSError:
        return ''


def expect_no_web_process_death(ctx, log_before, what):
    new = program_log(ctx)[len(log_before):]
    check('web process' not in new, '%s: the web process died:\n%s' % (what, new))


def expect_gone_refusal(r, what):
    """A call from a document that is gone: refused with the text, as a string or thrown."""
    check(r.get('ok') is False, '%s: the call was carried out (%r)' % (what, r.get('value')))
    check(r.get('error') == STALE, '%s: refused with %r' % (what, r.get('error')))
    check(r.get('thrown') or r.get('errorType') == 'string',
          '%s: the rejection is not a string: %r' % (what, r))


def hostile_setup(ctx):
    ctx.launch([os.path.join(ctx.pdfs, 'first.pdf')])
    ctx.goto(ctx.site_url('/hostile'))


CRASH_SCRIPT = r'''
var f = document.createElement('iframe');
document.body.appendChild(f);
var k = f.contentWindow.__ordraInvoke;
f.remove();
return callKept(k, 'ordra_pdf_count');
'''


def check_removed_frame_function(ctx):
    pages = [('the site\'s page', ctx.site_url('/crash-site')),
             ('a page of another host', ctx.url(ctx.other, '/crash-other'))]
    for what, url in pages:
        ctx.goto(url)
        before = program_log(ctx)
        r = run_script(ctx, CRASH_SCRIPT)
        expect_gone_refusal(r, 'kept function of a removed frame on ' + what)
        ctx.alive()
        expect_no_web_process_death(ctx, before, what)
    # From a foreign frame inside the site's page: the site's page lives on and still calls.
    ctx.goto(ctx.site_url('/crash-holder'))
    foreign = frame_agent(ctx, ctx.url(ctx.other, '/crash-frame?n=' + nonce()))
    before = program_log(ctx)
    r = run_script(ctx, CRASH_SCRIPT, agent=foreign)
    expect_gone_refusal(r, 'kept function of a removed frame inside a foreign frame')
    ctx.alive()
    expect_no_web_process_death(ctx, before, 'a foreign frame')
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'the site\'s page after the foreign frame')
    check(r['value'] == 1, 'ordra_pdf_count answered %r' % r['value'])


# Every order of removing, navigating and reloading a frame, with the functions of each of its
# documents kept and called after every step: only the frame's current document may call.
FUZZ_SCRIPT = r'''
var site = location.origin, other = %(other)s;
var orders = [['remove', 'navigate', 'reload'], ['remove', 'reload', 'navigate'],
              ['navigate', 'remove', 'reload'], ['navigate', 'reload', 'remove'],
              ['reload', 'navigate', 'remove'], ['reload', 'remove', 'navigate'],
              ['away', 'back', 'remove'], ['away', 'remove', 'back']];
var out = [];
function trial(order, n) {
  var f = document.createElement('iframe'), kept = [], live = true, current = -1;
  f.src = site + '/fuzz-' + n + '-0';
  var first = loaded(f);
  document.body.appendChild(f);
  var step = first.then(function () { kept.push(f.contentWindow.__ordraInvoke); current = 0; });
  order.forEach(function (op, i) {
    step = step.then(function () {
      if (op === 'remove') { f.remove(); live = false; current = -1; return; }
      if (!live) return;
      var next = loaded(f);
      if (op === 'reload' && current >= 0) f.contentWindow.location.reload();
      else if (op === 'away') f.src = other + '/fuzz-away-' + n;
      else f.src = site + '/fuzz-' + n + '-' + (i + 1);
      return next.then(function () {
        var same = false;
        try { same = f.contentWindow.location.origin === site; } catch (e) {}
        if (same) { kept.push(f.contentWindow.__ordraInvoke); current = kept.length - 1; }
        else current = -1;
      });
    }).then(function () {
      var calls = kept.map(function (fn, j) {
        return callKept(fn, 'ordra_pdf_count').then(function (r) {
          out.push({ order: order.join(','), step: op, kept: j, current: j === current, r: r });
        });
      });
      return Promise.all(calls);
    });
  });
  return step;
}
var all = Promise.resolve();
orders.forEach(function (order, n) { all = all.then(function () { return trial(order, n); }); });
// A pop-up of the site: its function is refused while it is open (not window main) and as a
// document that is gone once it has closed.
all = all.then(function () {
  var w = window.open(site + '/fuzz-popup'), keptPopup = null;
  return new Promise(function (ok) {
    var t = setInterval(function () {
      try {
        if (w.document.readyState === 'complete' && typeof w.__ordraInvoke === 'function') {
          clearInterval(t); keptPopup = w.__ordraInvoke; ok();
        }
      } catch (e) {}
    }, 50);
  }).then(function () {
    return callKept(keptPopup, 'ordra_pdf_count');
  }).then(function (r) {
    out.push({ order: 'popup', step: 'open', kept: 0, current: false, popupOpen: true, r: r });
    w.close();
    return new Promise(function (ok) { setTimeout(ok, 300); });
  }).then(function () {
    return callKept(keptPopup, 'ordra_pdf_count');
  }).then(function (r) {
    out.push({ order: 'popup', step: 'closed', kept: 0, current: false, r: r });
  });
});
return all.then(function () { return out; });
'''


def check_kept_functions_fuzz(ctx):
    ctx.goto(ctx.site_url('/fuzz'))
    before = program_log(ctx)
    results = run_script(ctx, FUZZ_SCRIPT % {'other': json.dumps('https://' + ctx.other)},
                         timeout=80)
    check(len(results) > 40, 'only %d calls were made' % len(results))
    answered = gone = 0
    for e in results:
        what = 'order %s, after %s, function %d' % (e['order'], e['step'], e['kept'])
        r = e['r']
        if e['current']:
            check(r.get('ok') is True and r.get('value') == 1,
                  '%s (the current document): %r' % (what, r))
            answered += 1
        elif e.get('popupOpen'):
            expect_refused(r, 'ordra_pdf_count', 'the open pop-up\'s function')
        else:
            expect_gone_refusal(r, what)
            gone += 1
    print('    %d calls: %d answered from current documents, %d refused as gone'
          % (len(results), answered, gone))
    ctx.alive()
    expect_no_web_process_death(ctx, before, 'the kept-function trials')


def check_nul_bytes(ctx):
    ctx.goto(ctx.site_url('/nul'))
    name = 'ordra_pdf_count\u0000xyz'
    expect_refused(ctx.invoke(name), name, 'a command name with a NUL byte')
    documents = os.path.join(ctx.documents, 'Ordra')
    cases = [('a NUL in the value of x-ordra-path',
              {'x-ordra-path': 'tamper/ok.bin\u0000/../../x', 'x-ordra-at': '0',
               'x-ordra-last': '1'}),
             ('a NUL in the name x-ordra-path',
              {'x-ordra-path\u0000junk': 'tamper/name.bin', 'x-ordra-at': '0',
               'x-ordra-last': '1'})]
    for what, headers in cases:
        r = ctx.invoke('ordra_write', raw=b'tampered', headers=headers)
        check(r['ok'] is False and r['error'] == 'no path', '%s: got %r' % (what, r))
    written = os.path.join(documents, 'tamper')
    check(not os.path.exists(written), 'a NUL header wrote into %s' % written)
    r = ctx.invoke('ordra_list', {'dir\u0000x': ''})
    want = 'invalid args `dir` for command `ordra_list`: command ordra_list missing required key dir'
    check(r['ok'] is False and r['error'] == want, 'a JSON key with a NUL byte: got %r' % r)


def app_object():
    """Bus name and object path of the running program (its bundle identifier)."""
    parts = SITE_DOMAIN[0].split('.')
    ident = '.'.join(reversed(parts)) + '.ordraquarry'
    return ident, '/' + ident.replace('.', '/')


class LoopProbe:
    """Asks the program's event loop over D-Bus, again and again, how long it takes to answer."""

    def __init__(self):
        self.latencies = []
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        name, path = app_object()
        while not self.stop_flag.is_set():
            t = time.monotonic()
            subprocess.run(['gdbus', 'call', '--session', '--dest', name, '--object-path', path,
                            '--method', 'org.gtk.Actions.List', '--timeout', '60'],
                           capture_output=True, timeout=90)
            self.latencies.append(time.monotonic() - t)
            self.stop_flag.wait(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.thread.join(100)


def rss_kib(pid, field):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open('/proc/%d/clear_refs' % pid, 'w') as f:
        f.write('5')


BIG_JSON_SCRIPT = r'''
var pad = 'x'.repeat(256 * 1024 * 1024 - 64);
var t0 = performance.now();
return callKept(window.__ordraInvoke, 'ordra_list', { dir: '', pad: pad }).then(function (r) {
  r.ms = performance.now() - t0;
  if (r.ok) r.value = Array.isArray(r.value) ? 'a list of ' + r.value.length : r.value;
  return r;
});
'''


def big_json_call(ctx, what):
    pid = ctx.running.proc.pid
    reset_peak(pid)
    base = rss_kib(pid, 'VmRSS')
    with LoopProbe() as probe:
        time.sleep(0.3)
        r = run_script(ctx, BIG_JSON_SCRIPT, timeout=80)
        time.sleep(0.3)
    peak = rss_kib(pid, 'VmHWM')
    worst = max(probe.latencies) if probe.latencies else None
    print('    %s: answered in %.0f ms; event loop answered %d probes, slowest %.0f ms; '
          'program memory peak +%d MiB' % (what, r.get('ms', 0), len(probe.latencies),
                                           (worst or 0) * 1000, (peak - base) // 1024))
    check(len(probe.latencies) >= 3, '%s: the event loop answered only %d probes'
          % (what, len(probe.latencies)))
    check(worst < 2.0, '%s: the event loop did not answer for %.1f s' % (what, worst))
    return r, (peak - base) // 1024


def check_big_json_refused(ctx):
    ctx.goto(ctx.url(ctx.other, '/big-refused'))
    r, grown = big_json_call(ctx, 'a refused 256 MiB JSON body')
    expect_refused(r, 'ordra_list', 'a 256 MiB JSON body from another host')
    check(grown < 64, 'the refused body grew the program by %d MiB' % grown)


def check_big_json_allowed(ctx):
    ctx.goto(ctx.site_url('/big-allowed'))
    r, grown = big_json_call(ctx, 'an allowed 256 MiB JSON body')
    check(r.get('ok') is True and str(r.get('value')).startswith('a list of'),
          'the allowed 256 MiB call: %r' % r)
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'a call after the large body')
    check(r['value'] == 1, 'ordra_pdf_count answered %r' % r['value'])


def web_processes(root):
    """Web processes below the program: (pid, name) pairs."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        ppid = int(stat[stat.rindex(')') + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), name))
    out, todo = [], [root]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            todo.append(pid)
            if name.startswith('WebKitWebProces'):
                out.append((pid, name))
    return out


def check_killed_web_process(ctx):
    ctx.goto(ctx.site_url('/before-kill'))
    procs = web_processes(ctx.running.proc.pid)
    check(procs, 'no web process found below the program')
    since = ctx.hub.mark()
    before = program_log(ctx)
    for pid, _ in procs:
        os.kill(pid, signal.SIGKILL)
    start = ctx.site_url('/quarry')
    hello = ctx.hub.wait(lambda r: r['kind'] == 'hello' and r['top'] and r['href'] == start,
                         30, since, 'the start page after the web process was killed')
    ctx.top = hello['agent']
    log = program_log(ctx)[len(before):]
    check('web process of window main crashed' in log,
          'the crash was not written to standard error: %r' % log)
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'a call after the reload')
    check(r['value'] == 1, 'ordra_pdf_count answered %r after the reload' % r['value'])


def check_reload_key(ctx):
    hello = ctx.goto(ctx.site_url('/reload-key'))
    wid, info = main_window()
    since = ctx.hub.mark()
    # Keys go to the window under the pointer (the X server has no window manager).
    x, y = info['x'] + info['width'] // 2, info['y'] + info['height'] // 2
    run(['xdotool', 'mousemove', '--sync', str(x), str(y)])
    run(['xdotool', 'key', 'F5'])
    again = ctx.hub.wait(lambda r: r['kind'] == 'hello' and r['top'] and
                         r['href'] == hello['href'] and r['agent'] != hello['agent'],
                         20, since, 'the page again after F5')
    ctx.top = again['agent']



# ----------------------------------------------------------------------------- checks: reads

# Checks an answer against the pattern of its file, byte by byte.
PATTERN_JS = r"""
function firstBad(buffer, seed, at) {
  var v = new Uint8Array(buffer);
  for (var j = 0; j < v.length; j++) {
    var i = at + j;
    if (v[j] !== ((i * 131 + seed + (i >>> 12)) & 255)) return j;
  }
  return -1;
}
function readChecked(call) {
  return window.__ordraInvoke('ordra_read', { path: call.path, at: call.at, len: call.len })
    .then(function (b) {
      if (!(b instanceof ArrayBuffer)) return { ok: false, error: 'not an ArrayBuffer' };
      if (b.byteLength !== call.want) return { ok: false, error: 'length ' + b.byteLength };
      var bad = firstBad(b, call.seed, call.at);
      return bad < 0 ? { ok: true } : { ok: false, error: 'byte ' + bad + ' differs' };
    }, function (e) { return { ok: false, error: String(e) }; });
}
"""

# Every call of the plan at once, or one after the other; the answer of each, in plan order.
READ_PLAN_SCRIPT = PATTERN_JS + r"""
var plan = %(plan)s, together = %(together)s;
if (together) return Promise.all(plan.map(readChecked));
var out = [], chain = Promise.resolve();
plan.forEach(function (call) {
  chain = chain.then(function () { return readChecked(call); })
               .then(function (r) { out.push(r); });
});
return chain.then(function () { return out; });
"""

# Keeps six reads in flight until the page goes; reports once some have been answered.
KEEP_READING_SCRIPT = PATTERN_JS + r"""
var plan = %(plan)s, answered = 0, bad = [];
function loop(k) {
  var call = plan[k %% plan.length];
  return readChecked(call).then(function (r) {
    answered++;
    if (!r.ok) bad.push(r.error);
    return loop(k + 1);
  });
}
for (var w = 0; w < 6; w++) loop(w);
return new Promise(function (ok) {
  var t = setInterval(function () {
    if (answered >= 12) { clearInterval(t); ok({ answered: answered, bad: bad }); }
  }, 10);
});
"""

READ_FILES = 6
READ_FILE_SIZE = (3 << 20) + 12345


def read_file_of(n):
    return {'path': 'reads/file %d.bin' % n, 'seed': 11 + 29 * n, 'size': READ_FILE_SIZE}


def read_call(n, at, length):
    f = read_file_of(n)
    want = max(0, min(length, f['size'] - at))
    return {'path': f['path'], 'seed': f['seed'], 'at': at, 'len': length, 'want': want}


def reads_setup(ctx):
    ctx.launch([os.path.join(ctx.pdfs, 'first.pdf')])
    for n in range(READ_FILES):
        f = read_file_of(n)
        write_document(ctx, f['path'], pattern_bytes(f['size'], f['seed']))


def read_plan(rng, count):
    """Reads of every file at odd offsets: large ones that the program keeps memory for, and
    small and empty ones between them."""
    plan = []
    for k in range(count):
        n = rng.randrange(READ_FILES)
        kind = k % 4
        if kind == 0:
            plan.append(read_call(n, 0, READ_FILE_SIZE + 100))          # the whole file
        elif kind == 1:
            plan.append(read_call(n, rng.randrange(1, 4096), rng.randrange(1 << 20, 3 << 20)))
        elif kind == 2:
            plan.append(read_call(n, rng.randrange(READ_FILE_SIZE), rng.randrange(1, 70000)))
        else:
            plan.append(read_call(n, READ_FILE_SIZE - 10, 1 << 20))     # the file's last bytes
    return plan


def run_reads(ctx, plan, together, what, timeout=60):
    results = run_script(ctx, READ_PLAN_SCRIPT % {'plan': json.dumps(plan),
                                                  'together': json.dumps(together)}, timeout=timeout)
    check(len(results) == len(plan), '%s: %d answers for %d reads' % (what, len(results), len(plan)))
    for call, r in zip(plan, results):
        check(r.get('ok') is True, '%s: %s at %d, %d bytes: %s'
              % (what, call['path'], call['at'], call['len'], r.get('error')))


def check_concurrent_reads(ctx):
    rng = random.Random(1234)
    for round_ in range(3):
        run_reads(ctx, read_plan(rng, 24), True, 'round %d of 24 reads at once' % (round_ + 1))


def check_reads_never_mixed(ctx):
    rng = random.Random(99)
    # One after the other, so each answer lands in memory that an answer of another file or
    # length has just left, shorter answers after longer ones included.
    plan = []
    for n in range(READ_FILES):
        plan.append(read_call(n, 0, READ_FILE_SIZE))
        plan.append(read_call((n + 1) % READ_FILES, 777, 3 << 19))
        plan.append(read_call((n + 2) % READ_FILES, 5, 1 << 20))
    plan += read_plan(rng, 12)
    run_reads(ctx, plan, False, 'reads one after the other')


def check_reads_through_a_killed_web_process(ctx):
    rng = random.Random(7)
    plan = [read_call(n, 0, READ_FILE_SIZE) for n in range(READ_FILES)]
    r = run_script(ctx, KEEP_READING_SCRIPT % {'plan': json.dumps(plan)}, timeout=60)
    check(not r['bad'], 'reads before the kill: %r' % r['bad'][:3])
    procs = web_processes(ctx.running.proc.pid)
    check(procs, 'no web process found below the program')
    since = ctx.hub.mark()
    for pid, _ in procs:
        os.kill(pid, signal.SIGKILL)   # while reads are in flight
    start = ctx.site_url('/quarry')
    hello = ctx.hub.wait(lambda r: r['kind'] == 'hello' and r['top'] and r['href'] == start,
                         30, since, 'the start page after the web process was killed')
    ctx.top = hello['agent']
    check(ctx.running.alive(), 'the program ended when its web process was killed')
    for round_ in range(2):
        run_reads(ctx, read_plan(rng, 16), True, 'after the reload, round %d' % (round_ + 1))
    r = expect_answer(ctx.invoke('ordra_pdf_count'), 'a call after the reload')
    check(r['value'] == 1, 'ordra_pdf_count answered %r after the reload' % r['value'])


# ----------------------------------------------------------------------------- read speed
# Not a check: `bench/window/run.sh` runs this group and prints the figures.

READ_SPEED_SCRIPT = r"""
var path = %(path)s, sizes = %(sizes)s, rounds = %(rounds)d, big = %(big)d, seed = %(seed)d;
function median(a) { a = a.slice().sort(function (x, y) { return x - y; }); return a[a.length >> 1]; }
var out = { reads: {}, fill: [], copy: [] }, kept = null;
function expectByte(b, i) { return (i * 131 + seed + (i >>> 12)) & 255; }
function read(len) {
  var t0 = performance.now();
  return window.__ordraInvoke('ordra_read', { path: path, at: 0, len: len }).then(function (b) {
    var ms = performance.now() - t0;
    if (!(b instanceof ArrayBuffer) || b.byteLength !== len) throw new Error('answer of ' + (b && b.byteLength));
    var v = new Uint8Array(b);
    for (var i = 0; i < len; i += 65521) {
      if (v[i] !== expectByte(v, i)) throw new Error('byte ' + i + ' differs');
    }
    kept = v;
    return ms;
  });
}
var chain = Promise.resolve();
sizes.forEach(function (len) {
  out.reads[len] = [];
  for (var r = 0; r < rounds + 1; r++) {
    chain = chain.then(function () { return read(len); })
                 .then((function (first) { return function (ms) { if (!first) out.reads[len].push(ms); }; })(r === 0));
  }
});
return chain.then(function () {
  // A new buffer of the same size, actually filled: once with one value, once as a copy.
  var source = kept;
  for (var r = 0; r < rounds; r++) {
    var t0 = performance.now();
    var a = new Uint8Array(big);
    a.fill(r + 1);
    out.fill.push(performance.now() - t0);
    t0 = performance.now();
    var c = new Uint8Array(big);
    c.set(source);
    out.copy.push(performance.now() - t0);
    kept = a[big - 1] + c[big - 1];
  }
  var res = { fill: median(out.fill), copy: median(out.copy), reads: {} , all: out};
  sizes.forEach(function (len) { res.reads[len] = median(out.reads[len]); });
  return res;
});
"""


def pattern_bytes(size, seed):
    """Bytes whose value at offset i is (i*131 + seed + (i >> 12)) & 255, as the pages check."""
    patterns = [bytes(((k * 131 + base) & 255) for k in range(4096)) for base in range(256)]
    data = bytearray(-(-size // 4096) * 4096)
    for block in range(len(data) >> 12):
        start = block << 12
        data[start:start + 4096] = patterns[(start * 131 + seed + block) & 255]
    return bytes(data[:size])


def write_document(ctx, rel, data):
    path = os.path.join(ctx.documents, 'Ordra', *rel.split('/'))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
    return path


def bench_file(ctx, size, seed):
    return write_document(ctx, 'bench/read.bin', pattern_bytes(size, seed))


def native_reads(path, size, rounds):
    """Reading the file into a new buffer of the same size, natively: dd's own figure, and
    readinto() of a new bytearray."""
    dd, into = [], []
    for _ in range(rounds):
        p = run(['dd', 'if=' + path, 'of=/dev/null', 'bs=%d' % size, 'count=1'], timeout=30)
        m = re.search(rb'copied, ([0-9.e-]+) s', p.stderr)
        dd.append(float(m.group(1)) * 1000)
        t = time.perf_counter()
        buf = bytearray(size)
        with open(path, 'rb', buffering=0) as f:
            got = f.readinto(buf)
        into.append((time.perf_counter() - t) * 1000)
        check(got == size, 'short native read')
        del buf
    return sorted(dd)[rounds // 2], sorted(into)[rounds // 2]


def read_speed_setup(ctx):
    ctx.launch([os.path.join(ctx.pdfs, 'first.pdf')])


def check_read_speed(ctx):
    rounds = int(os.environ.get('ORDRA_BENCH_ROUNDS', '12'))
    big = 32 << 20
    seed = 77
    path = bench_file(ctx, big, seed)
    run(['cat', path], timeout=30)  # into the page cache
    sizes = [1 << 20, 8 << 20, big]
    native_dd, native_into = native_reads(path, big, rounds)
    r = run_script(ctx, READ_SPEED_SCRIPT % {'path': json.dumps('bench/read.bin'),
                                             'sizes': json.dumps(sizes), 'rounds': rounds,
                                             'big': big, 'seed': seed}, timeout=85)
    print('    machine load: %s' % open('/proc/loadavg').read().strip())
    for len_ in sizes:
        print('    ordra_read %2d MiB in the window: %7.1f ms (median of %d)'
              % (len_ >> 20, r['reads'][str(len_)], rounds))
    print('    native read of 32 MiB into a new buffer: dd %.1f ms, readinto %.1f ms'
          % (native_dd, native_into))
    print('    new 32 MiB Uint8Array in the page: filled %.1f ms, filled by copy %.1f ms'
          % (r['fill'], r['copy']))
    if os.environ.get("ORDRA_BENCH_ALL"):
        print('    all: %s' % json.dumps(r['all']))


# ----------------------------------------------------------------------------- running

GROUPS = {
    'page': (page_setup, [
        ('edition flag set before the first page script', check_flag_before_first_script),
        ('opening screen on the site\'s first page', check_opening_screen_first_page),
        ('no opening screen on a second page of the origin', check_no_opening_screen_second_page),
        ('no opening screen on other hosts', check_no_opening_screen_other_host),
        ('opening screen once per site origin', check_opening_screen_per_site_origin),
    ]),
    'commands': (commands_setup, [
        ('commands answer on the site\'s page', check_command_answers),
        ('raw ordra_write and ordra_read round trip', check_raw_round_trip),
        ('command errors reject with their text', check_command_errors),
        ('commands answer on the www subdomain', check_www_allowed),
        ('commands refused on other hosts', check_refused_other_hosts),
        ('commands refused on an http page', check_refused_http_page),
        ('commands refused in a frame of another origin', check_refused_other_origin_frame),
        ('kept function refused after its frame moved to the site', check_refused_kept_function),
    ]),
    'navigation': (navigation_setup, [
        ('http link goes to the system opener', check_http_link),
        ('mailto and tel links go to the system opener', check_mailto_tel_links),
        ('file and custom-scheme addresses are dropped', check_file_address_dropped),
        ('pop-ups to other hosts go to the system opener', check_popup_denied),
        ('pop-up to an allowed host opens', check_popup_allowed),
        ('downloads land in the download folder', check_download),
    ]),
    'hostile': (hostile_setup, [
        ('kept function of a removed frame is refused, nothing crashes',
         check_removed_frame_function),
        ('kept functions of removed, navigated, reloaded frames and closed pop-ups',
         check_kept_functions_fuzz),
        ('NUL bytes in names, headers and keys are refused', check_nul_bytes),
        ('a refused 256 MiB JSON body costs the program nothing', check_big_json_refused),
        ('an allowed 256 MiB JSON body does not stall the event loop', check_big_json_allowed),
        ('a killed web process is reloaded and calls work again', check_killed_web_process),
        ('the reload key reloads the page', check_reload_key),
    ]),
    'second-launch': (second_setup, [
        ('second launch hands over two PDFs and shows the window', check_second_launch_pdfs),
        ('second launch with a known PDF sends its index', check_second_launch_known_pdf),
        ('second launch without PDFs, also from a missing folder', check_second_launch_without_pdfs),
        ('second launch with GLib option names hands them over', check_second_launch_glib_options),
    ]),
    'reads': (reads_setup, [
        ('many large reads at once arrive byte-exact', check_concurrent_reads),
        ('answers are never mixed between calls', check_reads_never_mixed),
        ('reads while the web process is killed, then reads after the reload',
         check_reads_through_a_killed_web_process),
    ]),
    'read-speed': (read_speed_setup, [
        ('ordra_read in the window beside reads into new memory', check_read_speed),
    ]),
}
# Run only when named.
BENCH_GROUPS = ('read-speed',)


class TimeLimit(Exception):
    pass


def on_alarm(signum, frame):
    raise TimeLimit()


def run_group(ctx, name, passed, failed):
    setup, checks = GROUPS[name]
    print('== %s' % name, flush=True)
    signal.signal(signal.SIGALRM, on_alarm)
    setup_error = None
    try:
        signal.alarm(120)
        setup(ctx)
    except (Failure, TimeLimit, Exception) as e:  # noqa: B014
        setup_error = 'set-up failed: ' + (str(e) or type(e).__name__)
    finally:
        signal.alarm(0)
    for title, fn in checks:
        if setup_error:
            failed.append((name, title, setup_error))
            print('FAIL %s: %s' % (title, setup_error), flush=True)
            continue
        try:
            signal.alarm(90)
            fn(ctx)
            signal.alarm(0)
            passed.append((name, title))
            print('PASS %s' % title, flush=True)
        except TimeLimit:
            failed.append((name, title, 'time limit of 90 s'))
            print('FAIL %s: time limit of 90 s' % title, flush=True)
        except Failure as e:
            signal.alarm(0)
            failed.append((name, title, str(e)))
            print('FAIL %s: %s' % (title, e), flush=True)
        except Exception:  # a fault of the driver itself
            signal.alarm(0)
            failed.append((name, title, traceback.format_exc()))
            print('FAIL %s:\n%s' % (title, traceback.format_exc()), flush=True)
        if ctx.running and not ctx.running.alive():
            setup_error = 'the program ended (exit %s):\n%s' % (ctx.running.proc.returncode,
                                                               ctx.running.tail())
    ctx.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--site-dir', required=True)
    ap.add_argument('--cert', required=True)
    ap.add_argument('--key', required=True)
    ap.add_argument('--opener-log', required=True)
    ap.add_argument('--documents', required=True)
    ap.add_argument('--downloads', required=True)
    ap.add_argument('--site-domain', required=True)
    ap.add_argument('groups', nargs='*')
    args = ap.parse_args()
    groups = args.groups or [g for g in GROUPS if g not in BENCH_GROUPS]
    for g in groups:
        if g not in GROUPS:
            ap.error('unknown group %s (known: %s)' % (g, ', '.join(GROUPS)))
    os.makedirs(os.path.join(args.work, 'logs'), exist_ok=True)
    os.makedirs(os.path.join(args.work, 'artifacts'), exist_ok=True)
    SITE_DOMAIN[0] = args.site_domain
    hub = Hub()
    site = Site(args.site_dir, hub)
    start_servers(site, args.cert, args.key)
    ctx = Context(args, hub, site)
    passed, failed = [], []
    try:
        for g in groups:
            run_group(ctx, g, passed, failed)
    finally:
        ctx.stop()
    print()
    for g, title, why in failed:
        print('failed: [%s] %s\n    %s' % (g, title, why.replace('\n', '\n    ')))
    print('e2e: %d passed, %d failed' % (len(passed), len(failed)), flush=True)
    return 0 if not failed and passed else 1


if __name__ == '__main__':
    sys.exit(main())
