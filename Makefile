# The entry points of the project; each does its own set-up first.
.PHONY: example test setup cpp-test py-test bench test-pythons test-free-threaded
.PHONY: sid-chroot sid-prefetch test-sid wheels test-wheels test-matrix

setup:
	tools/setup.sh

example: setup
	.venv/bin/python examples/report.py

cpp-test: setup
	/usr/bin/cmake -S . -B build/cpp -G Ninja -DVELLOX_BUILD_EXTENSION=OFF -DVELLOX_BUILD_TESTS=ON -DVELLOX_CHECK_HEADERS=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	/usr/bin/cmake --build build/cpp
	/usr/bin/ctest --test-dir build/cpp --output-on-failure -j2

py-test: setup
	.venv/bin/python -m pytest -q

# Everything CI runs: the C++ and Python suites, the ecosystem checks, the
# sanitizer runs, a short run of every fuzzer, and the matrix: the four wheels
# built, each installed into a fresh environment of its CPython and the suite
# run there (3.13, 3.13t as it is and with PYTHON_GIL=0, 3.14, 3.15), and
# 3.14 and 3.15 built again by sid's g++ and sid's clang. The sid chroot is
# made in the background from the start, while the compilers are busy.
test: sid-prefetch cpp-test py-test test-ecosystem test-asan test-tsan test-fuzz test-matrix

test-matrix: test-wheels test-sid

test-free-threaded: setup
	tools/test-pythons.sh 3.13t

# The Python suite under every supported CPython (3.13, 3.13t, 3.14, 3.15;
# 3.14 and 3.15 in the sid chroot, each built by sid's g++ and by its clang);
# PYTHONS="3.15" picks some of them.
test-pythons: setup
	tools/test-pythons.sh $(PYTHONS)

# The sid chroot of CPython 3.14 and 3.15 and sid's compilers
# (tools/sid-chroot.sh), made once in /opt/vellox-sid and reused.
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
sid-chroot:
	$(SUDO) tools/sid-chroot.sh ensure

# Starts making the chroot in the background (its log: build/sid-chroot.log);
# whoever needs it later waits for it.
sid-prefetch:
	mkdir -p build
	nohup $(SUDO) tools/sid-chroot.sh ensure >build/sid-chroot.log 2>&1 </dev/null &

# 3.14 and 3.15 built in the sid chroot by sid's newest g++ and by its clang,
# warnings as errors and every header compiled on its own, and the suite run;
# then every header and source checked for standard headers it uses without
# including them, and the C++ sources against .clang-format and .clang-tidy.
test-sid: setup sid-chroot
	tools/test-pythons.sh 3.14 3.15
	$(SUDO) tools/sid-chroot.sh run tools/check-includes.sh
	.venv/bin/python -m pip install --quiet -r tools/requirements-lint.txt
	tools/check-format.sh
	tools/check-tidy.sh

.PHONY: check-includes
check-includes: sid-chroot
	$(SUDO) tools/sid-chroot.sh run tools/check-includes.sh

# The C++ sources laid out as .clang-format says (`make format` lays them out
# so), and free of the findings of the checks .clang-tidy names; both tools
# pinned in tools/requirements-lint.txt.
.PHONY: lint-tools check-format format check-tidy
lint-tools: setup
	.venv/bin/python -m pip install --quiet -r tools/requirements-lint.txt

check-format: lint-tools
	tools/check-format.sh

format: lint-tools
	tools/check-format.sh --fix

check-tidy: lint-tools
	tools/check-tidy.sh

# The wheels users install, into wheelhouse/: cp313, cp313t, cp314, cp315,
# manylinux_2_36 or older (tools/build-wheels.sh); WHEELS="cp314" picks some.
wheels: setup
	tools/build-wheels.sh $(WHEELS)

# Each wheel installed with no compiler into a fresh environment of its
# CPython (3.14 and 3.15 in the sid chroot), and the suite run there.
test-wheels: wheels
	tools/test-wheels.sh $(WHEELS)

# Benchmarks against openpyxl, orjson, json and re (not part of `test`);
# writes docs/benchmarks.md and docs/benchmarks.png. BENCH_ARGS passes options,
# for example BENCH_ARGS="--sizes 10000 --no-write --no-files".
bench: setup
	.venv/bin/python -m pip install --quiet -r tools/requirements-bench.txt
	.venv/bin/python bench/run.py $(BENCH_ARGS)

# How vellox fits the Python ecosystem: the stubs match the built module
# (stubtest) and type-check the examples and the xlsx bridge (mypy --strict);
# a wheel from `pip wheel .` installs and imports in a fresh environment; the
# example report renders in LibreOffice. The openpyxl round trip and the
# guide's examples are part of py-test (tests/python).
.PHONY: test-ecosystem
test-ecosystem: setup
	mkdir -p build && cd build && ../.venv/bin/python -m mypy.stubtest vellox  # its cache lands in build/
	MYPY_CACHE_DIR=build/mypy-cache .venv/bin/python -m mypy --strict --warn-unused-ignores examples python/vellox/xlsx.py tests/typing
	tools/check-wheel.sh
	tools/install-office.sh
	.venv/bin/python -m pytest -q -p no:cacheprovider tests/ecosystem

# Sanitizer and fuzzing runs (tools/sanitize.sh), each in a build directory of
# its own (build/asan, build/tsan, build/fuzz): the C++ unit tests and the whole
# Python suite under AddressSanitizer and UndefinedBehaviorSanitizer with leak
# checking; the C++ unit tests and the threaded tests under ThreadSanitizer on
# a free-threaded CPython built with it; each libFuzzer harness of tests/fuzz
# for FUZZ_SECONDS (default 20) from its committed seed corpus.
.PHONY: test-asan test-tsan test-fuzz
test-asan: setup
	tools/sanitize.sh asan

test-tsan: setup
	tools/sanitize.sh tsan

FUZZ_SECONDS ?= 20
test-fuzz: setup
	tools/sanitize.sh fuzz $(FUZZ_SECONDS)
