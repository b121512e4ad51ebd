#!/usr/bin/env bash
# Installs the CycloneDX JSON schemas that tests/deps/bom-test validates the
# bills of materials against (tests/deps/cyclonedx: one npm package, held by
# its lock file's integrity hash), with Node.js when the machine has none.
set -euo pipefail
here=$(cd "$(dirname "$0")/../../../tests/deps/cyclonedx" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# Done already when the installed tree matches the lock file.
if [ -f "$here/node_modules/@cyclonedx/cyclonedx-library/res/schema/bom-1.6.SNAPSHOT.schema.json" ] &&
   [ -f "$here/node_modules/.package-lock.json" ] &&
   [ "$here/node_modules/.package-lock.json" -nt "$here/package-lock.json" ]; then
  exit 0
fi
npm ci --prefix "$here" --no-audit --no-fund --loglevel=error >/dev/null
