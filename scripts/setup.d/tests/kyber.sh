#!/usr/bin/env bash
# Installs the Kyber-768 reference implementation that the tests compare
# against (tests/tls/oracle), with Node.js when the machine has none.
set -euo pipefail
oracle=$(cd "$(dirname "$0")/../../../tests/tls/oracle" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# Done already when the installed tree matches the lock file.
if [ -f "$oracle/node_modules/crystals-kyber/PQCkemKAT_2400.rsp" ] &&
   [ -f "$oracle/node_modules/.package-lock.json" ] &&
   [ "$oracle/node_modules/.package-lock.json" -nt "$oracle/package-lock.json" ]; then
  exit 0
fi
npm ci --prefix "$oracle" --no-audit --no-fund --loglevel=error >/dev/null
