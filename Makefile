# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
ASAN_DIR := build/asan

.PHONY: setup configure build run test test-release test-asan clean format

setup:
	@bash scripts/setup.sh

# Our own builds treat warnings as errors.
$(RELEASE_DIR)/CMakeCache.txt:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSAVER_WERROR=ON

$(ASAN_DIR)/CMakeCache.txt:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DSSAVER_SANITIZE=ON -DSSAVER_WERROR=ON

build: setup $(RELEASE_DIR)/CMakeCache.txt
	cmake --build $(RELEASE_DIR) -j$(JOBS)

run: build
	@bash scripts/run.sh $(RELEASE_DIR)/tovarin-launch-screensaver $(ARGS)

# Both builds at once, then the whole suite in each.
test: setup $(RELEASE_DIR)/CMakeCache.txt $(ASAN_DIR)/CMakeCache.txt
	cmake -S . -B $(RELEASE_DIR) -DSSAVER_WERROR=ON -DBUILD_TESTING=ON > /dev/null
	cmake -S . -B $(ASAN_DIR) -DSSAVER_WERROR=ON -DBUILD_TESTING=ON > /dev/null
	cmake --build $(RELEASE_DIR) -j$(JOBS) & r=$$!; \
	cmake --build $(ASAN_DIR) -j$(JOBS) & a=$$!; \
	wait $$r && wait $$a
	cd $(RELEASE_DIR) && ctest -j$(JOBS) --output-on-failure --timeout 300
	cd $(ASAN_DIR) && ctest -j$(JOBS) --output-on-failure --timeout 600

clean:
	rm -rf build

format:
	find rilk src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i
