# The everyday commands. PRESET names one of CMakePresets.json: release, dev, asan or tsan.
PRESET ?= release
JOBS ?= $(shell getconf _NPROCESSORS_ONLN)

BUILD_DIR := $(if $(filter release,$(PRESET)),build,build/$(PRESET))
SOURCES = $(shell find src tests bench -name '*.h' -o -name '*.cpp')

# Qt is not built for sanitizers, and slow to compile against: only the release tests open the real window.
WINDOW := $(if $(filter release,$(PRESET)),ON,OFF)

.PHONY: run server desktop test bench lint format clean

run: server
	exec $(BUILD_DIR)/dist/backend-dist/server

server:
	tools/setup server
	cmake --preset $(PRESET) -DQUORVIN_TESTS=OFF -DQUORVIN_WINDOW=OFF
	cmake --build --preset $(PRESET) -j $(JOBS) --target server

desktop:
	tools/setup server desktop
	cmake --preset $(PRESET) -DQUORVIN_TESTS=OFF -DQUORVIN_WINDOW=ON
	cmake --build --preset $(PRESET) -j $(JOBS) --target quorvin-desktop
	exec $(BUILD_DIR)/dist/quorvin-desktop

# ONLY=<regular expression> picks tests by name.
test:
	tools/setup server tests $(if $(filter ON,$(WINDOW)),desktop)
	cmake --preset $(PRESET) -DQUORVIN_TESTS=ON -DQUORVIN_WINDOW=$(WINDOW)
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET) -j $(JOBS) $(if $(ONLY),-R '$(ONLY)')

# Builds the release and measures it; bench/run says how, docs/performance.md what came out.
bench:
	tools/setup server tests bench
	cmake --preset release -DQUORVIN_TESTS=ON
	cmake --build --preset release -j $(JOBS) --target bench_programs
	bench/run build

lint:
	tools/setup lint
	@clang-format --dry-run --Werror $(SOURCES)
	tools/check-layers

format:
	tools/setup lint
	@clang-format -i $(SOURCES)

clean:
	rm -rf build
