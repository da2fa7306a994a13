# The everyday commands. PRESET names one of CMakePresets.json: release, dev, asan or tsan.
PRESET ?= release
JOBS ?= $(shell getconf _NPROCESSORS_ONLN)

BUILD_DIR := $(if $(filter release,$(PRESET)),build,build/$(PRESET))
SOURCES = $(shell find src tests -name '*.h' -o -name '*.cpp')

.PHONY: run server test lint format clean

run: server
	exec $(BUILD_DIR)/dist/backend-dist/server

server:
	tools/setup server
	cmake --preset $(PRESET) -DQUORVIN_TESTS=OFF
	cmake --build --preset $(PRESET) -j $(JOBS) --target server

# ONLY=<regular expression> picks tests by name.
test:
	tools/setup server tests
	cmake --preset $(PRESET) -DQUORVIN_TESTS=ON
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET) -j $(JOBS) $(if $(ONLY),-R '$(ONLY)')

lint:
	tools/setup lint
	@clang-format --dry-run --Werror $(SOURCES)
	tools/check-layers

format:
	tools/setup lint
	@clang-format -i $(SOURCES)

clean:
	rm -rf build
