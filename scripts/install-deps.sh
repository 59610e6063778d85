#!/usr/bin/env bash
# Installs the Debian packages Velmorant needs to build and test, only those
# that are missing. A machine that has everything installs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libxml2-dev libxslt1-dev libcpp-httplib-dev nlohmann-json3-dev
  python3 openssl python3-aiosmtpd
  libsystemd-dev dbus python3-dbus python3-gi
  dovecot-pop3d
  chromium fonts-dejavu-core
  libsqlite3-dev libzstd-dev libdtl-dev python3-feedparser
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1 || ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm drive the browser tests; a machine may carry its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  # The tests start their own POP3 server on 127.0.0.1; the system-wide one
  # that the package may have started is not ours to keep.
  if command -v service >/dev/null 2>&1 && pgrep -x dovecot >/dev/null 2>&1; then
    "${sudo_cmd[@]}" service dovecot stop || true
  fi
fi

# The browser tests' driver, at the version of the lock file.
browser_tests="$(dirname "$0")/../tests/browser"
if [ ! -d "$browser_tests/node_modules/playwright-core" ]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund)
fi

# The browser libraries built into the main window, at the versions of their
# lock file.
ui_vendor="$(dirname "$0")/../ui/vendor"
if [ ! -d "$ui_vendor/node_modules/uplot" ]; then
  (cd "$ui_vendor" && npm ci --no-audit --no-fund)
fi
