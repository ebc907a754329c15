#!/bin/bash
# A 20,000-character voice-over through the Studio page in Chromium with the
# offline engine: how much of the wall time is spent outside the engine.
exec node "@CMAKE_SOURCE_DIR@/bench/studio_page.mjs" "$(cd "$(dirname "$0")/.." && pwd)" "${1:-20000}"
