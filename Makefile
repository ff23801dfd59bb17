# The two entry points of the project; each does its own set-up first.
.PHONY: example test setup cpp-test py-test

setup:
	tools/setup.sh

example: setup
	.venv/bin/python examples/report.py

cpp-test: setup
	/usr/bin/cmake -S . -B build/cpp -G Ninja -DVELLOX_BUILD_EXTENSION=OFF -DVELLOX_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	/usr/bin/cmake --build build/cpp
	/usr/bin/ctest --test-dir build/cpp --output-on-failure -j2

py-test: setup
	.venv/bin/python -m pytest -q

test: cpp-test py-test
