# The everyday commands. PRESET names one of CMakePresets.json: release, dev, asan or tsan.
PRESET ?= release
JOBS ?= $(shell getconf _NPROCESSORS_ONLN)

BUILD_DIR := $(if $(filter release,$(PRESET)),build,build/$(PRESET))
SOURCES = $(shell find src tests -name '*.h' -o -name '*.cpp')

# Qt is not built for sanitizers, and slow to compile against: only the release tests open the real window.
WINDOW := $(if $(filter release,$(PRESET)),ON,OFF)

.PHONY: run server desktop test lint tidy format clean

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

lint:
	tools/setup lint
	@clang-format --dry-run --Werror $(SOURCES)
	tools/check-layers

# clang-tidy's checks of .clang-tidy over src/, with the release build's compile commands.
tidy:
	tools/setup server tidy
	cmake --preset release
	run-clang-tidy-16 -p build -j $(JOBS) -quiet -extra-arg=-Wno-unknown-warning-option '$(CURDIR)/src/'

format:
	tools/setup lint
	@clang-format -i $(SOURCES)

clean:
	rm -rf build
