# Entry points: `make run` (the product) and `make test` (every suite).
# Both install what they need on a fresh Debian 12 machine.
BUILD ?= build
JOBS  ?= $(shell nproc)

DEB_PACKAGES := build-essential cmake pkg-config \
  libboost1.81-dev libboost-filesystem1.81-dev nlohmann-json3-dev libicu-dev \
  libsoup-3.0-dev glib-networking libssl-dev libbrotli-dev \
  libespeak-ng-dev espeak-ng-data libmp3lame-dev \
  libtag1-dev libebur128-dev libmpg123-dev libzip-dev libxml2-dev libpoppler-cpp-dev \
  libgtk-4-dev libwebkitgtk-6.0-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-color-emoji chromium libx11-dev libxdamage-dev \
  ffmpeg sox espeak-ng lame openssl zip \
  clang libclang-rt-14-dev \
  librsvg2-bin icoutils icnsutils desktop-file-utils appstream lintian man-db

.PHONY: all deps deps-deb deps-npm ui build test test-core test-ui test-e2e run bench fuzz clean install package icons

all: build

deps: deps-deb deps-npm

# Quick when everything is present: dpkg-query decides what is missing.
deps-deb:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q --no-install-recommends $$missing; \
	fi

deps-npm:
	@if [ -f ui/package-lock.json ]; then \
	  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then \
	    cd ui && npm ci --no-audit --no-fund; \
	  fi; \
	fi
	@if [ -f e2e/package-lock.json ]; then \
	  if [ ! -d e2e/node_modules ] || [ e2e/package-lock.json -nt e2e/node_modules/.package-lock.json ]; then \
	    cd e2e && npm ci --no-audit --no-fund; \
	  fi; \
	fi

ui: deps-npm
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

build: deps ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(BUILD)/narrafon ]; then \
	  exec $(BUILD)/narrafon; \
	else \
	  exec $(BUILD)/narrafon-cli serve; \
	fi

# `make install PREFIX=/opt/narrafon DESTDIR=/tmp/stage`. An existing build
# is reused, so `sudo make install` after `make` builds nothing as root; only
# what is installed is brought up to date, not the tests.
PREFIX ?= /usr/local
install:
	@[ -f $(BUILD)/CMakeCache.txt ] || $(MAKE) build
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target narrafon_installed
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package: $(BUILD)/narrafon_3.0.0_amd64.deb. Only what is
# installed is built (not the tests and benchmarks); cpack builds nothing.
package: deps ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target narrafon_installed
	cd $(BUILD) && cpack -G DEB

# Redraws every icon file from icons/com.narrafon.tts.svg (results are committed).
icons:
	scripts/make_icons.sh

# libFuzzer targets (clang) in $(BUILD)/fuzz; `make test` runs each briefly,
# longer runs by hand: $(BUILD)/fuzz/fuzz_chunking -max_total_time=600
fuzz: deps-deb
	cmake -S fuzz -B $(BUILD)/fuzz -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)/fuzz -j $(JOBS)

# Every benchmark in turn, then the figures the speed goals are judged by,
# gathered from their output (also kept in $(BUILD)/bench.log).
bench: build
	@log=$(BUILD)/bench.log; : >"$$log"; \
	for b in $(BUILD)/bench/*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  echo "== $$(basename "$$b")" | tee -a "$$log"; \
	  "$$b" 2>&1 | tee -a "$$log"; \
	done; \
	echo; echo "== key figures"; \
	grep -E '^(ratios narrafon / floor|cli chunk_text|frame walk|studio [0-9]+ chars|loudness |  [0-9] at once|  2 at once over 1)' "$$log" || true

clean:
	rm -rf $(BUILD) ui/dist
