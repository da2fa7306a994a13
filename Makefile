# The everyday commands. PRESET names one of CMakePresets.json: release, dev, asan or tsan.
PRESET ?= release
JOBS ?= $(shell getconf _NPROCESSORS_ONLN)

BUILD_DIR := $(if $(filter release,$(PRESET)),build,build/$(PRESET))
SERVER := $(BUILD_DIR)/dist/backend-dist/server
SOURCES = $(shell find src tests bench -name '*.h' -o -name '*.cpp')

# Qt is not built for sanitizers, and slow to compile against: only the release tests open the real window.
WINDOW := $(if $(filter release,$(PRESET)),ON,OFF)

.PHONY: run server desktop test bench windows lint tidy format clean

# Both set up the coding CLI where the server finds none.
run: server
	tools/setup cli $(SERVER)
	exec $(SERVER)

server:
	tools/setup server
	cmake --preset $(PRESET) -DQUORVIN_TESTS=OFF -DQUORVIN_WINDOW=OFF
	cmake --build --preset $(PRESET) -j $(JOBS) --target server

desktop:
	tools/setup server desktop
	cmake --preset $(PRESET) -DQUORVIN_TESTS=OFF -DQUORVIN_WINDOW=ON
	cmake --build --preset $(PRESET) -j $(JOBS) --target quorvin-desktop
	tools/setup cli $(SERVER)
	exec $(BUILD_DIR)/dist/quorvin-desktop

# ONLY=<regular expression> picks tests by name.
test:
	tools/setup server tests $(if $(filter ON,$(WINDOW)),desktop window)
	cmake --preset $(PRESET) -DQUORVIN_TESTS=ON -DQUORVIN_WINDOW=$(WINDOW)
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET) -j $(JOBS) $(if $(ONLY),-R '$(ONLY)')

# Builds the release and measures it; bench/run says how, docs/performance.md what came out.
bench:
	tools/setup server tests bench
	cmake --preset release -DQUORVIN_TESTS=ON
	cmake --build --preset release -j $(JOBS) --target bench_programs
	bench/run build

# The os layer and its tests cross-built for Windows and run under Wine, in a Wine prefix and home that are thrown away.
# Every other source of the server is only compiled, against the libraries' headers for Linux: no others are had here.
# Of those that are Linux's for one processor, only curl's and OpenSSL's are taken, since glibc's would pass for MinGW's.
WINDOWS_INCLUDE := build/windows/linux-include
WINDOWS_CXX := x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
  -Wno-missing-field-initializers -Wno-restrict -Wno-maybe-uninitialized -Isrc -idirafter /usr/include \
  -idirafter $(WINDOWS_INCLUDE) -DJSON_USE_IMPLICIT_CONVERSIONS=0 -DSPDLOG_FMT_EXTERNAL

windows:
	tools/setup server windows
	cmake -S . -B build/windows -G Ninja --toolchain cmake/MinGW.cmake -DQUORVIN_OS_ONLY=ON \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2
	cmake --build build/windows -j $(JOBS)
	wine_home=$$(mktemp -d) && trap 'rm -rf "$$wine_home"' EXIT && \
	  export HOME="$$wine_home" WINEPREFIX="$$wine_home/prefix" WINEDEBUG=-all DISPLAY= \
	    WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=d' && \
	  ctest --test-dir build/windows --verbose --timeout 300; status=$$?; wineserver -w; exit $$status
	mkdir -p $(WINDOWS_INCLUDE)
	ln -sfn /usr/include/x86_64-linux-gnu/curl /usr/include/x86_64-linux-gnu/openssl $(WINDOWS_INCLUDE)
	find src -name '*.cpp' ! -path 'src/os/*' ! -name '*_posix.cpp' ! -name '*_qt.cpp' -print0 | \
	  xargs -0 -P $(JOBS) -n 4 $(WINDOWS_CXX)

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
