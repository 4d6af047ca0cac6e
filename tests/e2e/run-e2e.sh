#!/usr/bin/env bash
# End-to-end tests of the real program in a real WebKitGTK window.
#
#   run-e2e.sh PROGRAM [GROUP...]
#
# PROGRAM is a build of ordra-quarry whose site domain is ordra.test (see tests/e2e/CMakeLists.txt).
# GROUP is one of page, commands, navigation, hostile, second-launch (default: all).
#
# Needs root: the test site listens on 127.0.0.1:443 and :80, its host names go into /etc/hosts
# and a test certificate authority goes into the machine's trust store. Everything is put back
# when the run ends, whatever way it ends. Exits 77 (skipped) when not run as root.
# ORDRA_E2E_ARTIFACTS=DIR keeps the screenshots there; ORDRA_E2E_KEEP=1 keeps the whole run folder.
set -euo pipefail

SKIP=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=${1:?usage: run-e2e.sh PROGRAM [GROUP...]}
shift
site_domain=${ORDRA_E2E_SITE_DOMAIN:-ordra.test}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the end-to-end tests need root (port 443, /etc/hosts, the trust store)"
  exit $SKIP
fi
missing=()
for tool in Xvfb dbus-run-session openssl update-ca-certificates import xdotool xwininfo flock gdbus; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/python3 ] || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing tools: ${missing[*]} (run scripts/install-deps.sh)" >&2
  exit 1
fi
if [ ! -x "$program" ]; then
  echo "no program at $program" >&2
  exit 1
fi
program=$(realpath "$program")

# One run at a time on this machine: the ports, /etc/hosts and the trust store are shared.
exec 9>/run/lock/ordra-e2e.lock 2>/dev/null || exec 9>/tmp/ordra-e2e.lock
if ! flock -w 900 9; then
  echo "another end-to-end run holds the lock" >&2
  exit 1
fi

work=$(realpath "$(mktemp -d /tmp/ordra-e2e.XXXXXX)")

# A copy of the program with its extension and icons, so that a rebuild meanwhile cannot change
# what runs.
prefix=$(dirname "$(dirname "$program")")
if [ -d "$prefix/lib/ordra-quarry" ]; then
  mkdir -p "$work/program"
  for d in bin lib share; do
    [ -d "$prefix/$d" ] && cp -a "$prefix/$d" "$work/program/"
  done
  program="$work/program/bin/$(basename "$program")"
fi
ca_name=ordra-e2e-test-ca
ca_file=/usr/local/share/ca-certificates/$ca_name.crt
hosts_mark="# ordra-e2e"
xvfb_pid=""

cleanup() {
  local rc=$?
  set +e
  trap - EXIT INT TERM
  if [ -f "$work/pids" ]; then
    while read -r pid; do
      [ -n "$pid" ] && kill -KILL -- "-$pid" 2>/dev/null
    done <"$work/pids"
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ -f "$work/hosts.added" ]; then
    # Only this run's lines go; lines others added meanwhile stay.
    grep -v -- "$hosts_mark\$" /etc/hosts >"$work/hosts.now"
    cat "$work/hosts.now" >/etc/hosts
  fi
  if [ -f "$ca_file" ]; then
    rm -f "$ca_file"
    update-ca-certificates --fresh >/dev/null 2>&1
  fi
  if [ -n "${ORDRA_E2E_ARTIFACTS:-}" ] && [ -d "$work/artifacts" ]; then
    mkdir -p "$ORDRA_E2E_ARTIFACTS" && cp -r "$work/artifacts/." "$ORDRA_E2E_ARTIFACTS/"
  fi
  if [ "${ORDRA_E2E_KEEP:-0}" = 1 ] || [ $rc -ne 0 ]; then
    echo "e2e: logs and screenshots kept in $work"
    rm -rf "$work/ca"
  else
    rm -rf "$work"
  fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for port in 443 80; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "127.0.0.1:$port is already in use" >&2
    exit 1
  fi
done

# Host names of the test site, mapped to loopback. Lines left by an earlier run are dropped.
hosts=("$site_domain" "www.$site_domain" "sub.$site_domain" "x$site_domain"
       other.ordra-other.test platform.ordra-hosting.test)
touch "$work/hosts.added"
{
  grep -v -- "$hosts_mark\$" /etc/hosts || true
  for h in "${hosts[@]}"; do echo "127.0.0.1 $h $hosts_mark"; done
} >"$work/hosts.new"
cat "$work/hosts.new" >/etc/hosts

# The test certificate authority and the site's certificate, made for this run.
mkdir -p "$work/ca"
(
  cd "$work/ca"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 \
    -subj "/CN=Ordra end-to-end test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  san=""
  for h in "${hosts[@]}"; do san="$san${san:+,}DNS:$h"; done
  openssl req -newkey rsa:2048 -nodes -keyout site.key -out site.csr -subj "/CN=$site_domain" \
    2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
    >site.ext
  openssl x509 -req -in site.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile site.ext -out site.crt 2>/dev/null
)
cp "$work/ca/ca.crt" "$ca_file"
update-ca-certificates >/dev/null 2>&1

# Temporary user folders and the test default handler, which records what it is given.
home="$work/home"
mkdir -p "$home/.config" "$home/.local/share/applications" "$home/.cache" "$home/Dokumente-e2e" \
  "$home/Downloads-e2e" "$work/run" "$work/logs" "$work/pdfs"
chmod 700 "$work/run"
cat >"$home/.config/user-dirs.dirs" <<'EOF'
XDG_DOCUMENTS_DIR="$HOME/Dokumente-e2e"
XDG_DOWNLOAD_DIR="$HOME/Downloads-e2e"
EOF
opener_log="$work/opener.log"
cat >"$work/recorder" <<EOF
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a" >>"$opener_log"; done
EOF
chmod +x "$work/recorder"
cat >"$home/.local/share/applications/ordra-e2e-recorder.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Ordra e2e recorder
Exec=$work/recorder %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;inode/directory;
EOF
{
  echo "[Default Applications]"
  for t in x-scheme-handler/http x-scheme-handler/https x-scheme-handler/mailto \
    x-scheme-handler/tel inode/directory; do
    echo "$t=ordra-e2e-recorder.desktop"
  done
} >"$home/.config/mimeapps.list"

# PDF files for the command line.
for f in first b a; do
  printf '%%PDF-1.4\n%% ordra e2e %s\n%%%%EOF\n' "$f" >"$work/pdfs/$f.pdf"
done
echo "not a pdf" >"$work/pdfs/notes.txt"

# The X server.
Xvfb -displayfd 8 -screen 0 1600x1000x24 -nolisten tcp 8>"$work/display" \
  >"$work/logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
display=":$(head -n1 "$work/display")"

set +e
env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME="$home" USER=root LOGNAME=root LANG=C.UTF-8 \
  DISPLAY="$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/run" \
  XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg \
  WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  ORDRA_BENCH_ROUNDS="${ORDRA_BENCH_ROUNDS:-12}" ORDRA_BENCH_ALL="${ORDRA_BENCH_ALL:-}" \
  dbus-run-session -- /usr/bin/python3 "$here/driver.py" \
  --program "$program" --work "$work" --site-dir "$here/site" \
  --cert "$work/ca/site.crt" --key "$work/ca/site.key" --opener-log "$opener_log" \
  --documents "$home/Dokumente-e2e" --downloads "$home/Downloads-e2e" \
  --site-domain "$site_domain" "$@"
rc=$?
set -e
exit $rc
