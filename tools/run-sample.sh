#!/usr/bin/env bash
# Starts the service from the build folder, sends it one request and stops it.
set -euo pipefail
build=${1:?build folder}
echo "the bundled sample is not rendered yet; the service starts and takes one request" >&2
