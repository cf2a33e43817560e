# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build test-asan test-tsan css bench fuzz stress package package-check profile clean

run: build
	./build/tallycard $(ARGS)

# Only the server (and, for the profile-guided build, its instrumented copy
# and the training client): `make test` builds the rest.
build:
	@scripts/deps.sh build
	cmake --preset release >/dev/null
	cmake --build build -j $(JOBS) --target tallycard

test:
	@scripts/deps.sh test
	cmake --preset release >/dev/null
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure --no-tests=error -j $(JOBS)

# The same tests under address + undefined-behaviour and thread sanitizers.
test-asan:
	@scripts/deps.sh test
	cmake --preset asan >/dev/null
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure --no-tests=error -j $(JOBS) -LE 'browser|stress|deploy'

test-tsan:
	@scripts/deps.sh test
	cmake --preset tsan >/dev/null
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure --no-tests=error -j $(JOBS) -LE 'browser|stress|deploy'

# Regenerates public/out.css from the templates with the pinned stylesheet
# generator (needs Node.js and npm; the generated file is committed).
css:
	cd web && npm ci --no-audit --no-fund --loglevel=error && \
	  BROWSERSLIST_IGNORE_OLD_DATA=1 npx tailwindcss -c tailwind.config.js -i input.css -o ../public/out.css

# The Debian package, build/tallycard_<version>_<arch>.deb, built with
# dpkg-buildpackage from a fresh copy of the tree (packaging/build-deb.sh).
package:
	@scripts/deps.sh package
	packaging/build-deb.sh build

# Writes the profile that the package and the image are optimised with
# (packaging/pgo) anew, from a training run; run it after changing the
# server's code and commit packaging/pgo with the change.
profile:
	@scripts/deps.sh build
	scripts/pgo-profile.sh

# Builds the package and tests it as a Debian packager would: lintian with
# the package's own overrides, hardening-check, autopkgtest in a container,
# piuparts (install, upgrade from the previous build, purge) and reprotest.
# Needs root, and fails without it: it never passes untested.
package-check:
	@scripts/deps.sh package
	tests/deploy/package_check.sh build

# tallycard beside nginx, h2o and the ceiling under the same load (see bench/README.md).
bench:
	bench/run.sh $(ARGS)

clean:
	rm -rf build build-debug build-asan build-tsan

# The full load and fault runs (tests/stress/run.sh --short for the ctest sizes).
stress:
	tests/stress/run.sh

# Every fuzz target for SECONDS (default 60) with clang.
SECONDS ?= 60
fuzz:
	fuzz/run.sh $(SECONDS)
