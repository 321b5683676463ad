# The project's entry points. `make run` and `make test` work on a fresh
# Debian 12 machine as root: they install what is missing first.
JOBS ?= $(shell nproc)
# ctest runs twice as many tests as there are cores: on two cores the test
# programs kept the cores busy only about half of their time (they wait for
# the disk's syncs, for the programs they start and for the browser).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
MAKE_START := $(shell date +%s)
BUILD_DIR ?= build
TEST_DIR ?= build-test
SANITIZED_TEST_DIR ?= build-test-sanitized
FUZZ_DIR ?= build-fuzz
# make fuzz: every fuzz target runs FUZZ_SECONDS seconds, FUZZ_JOBS at a time.
# FUZZ_CAMPAIGN=S instead keeps runs of FUZZ_SECONDS going, each for the
# target with the least CPU time, until every target has used S CPU seconds
# over all campaigns so far; FUZZ_UNTIL=TIME starts no run after TIME and cuts
# runs to end by it. FUZZ_STATE is the lasting corpus, findings and ledger
# (default ~/.cache/tovren-fuzz, outside the tree and every build folder).
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
FUZZ_CAMPAIGN ?=
FUZZ_UNTIL ?=
FUZZ_STATE ?=
CMAKE_FLAGS ?=

.PHONY: all deps deps-test deps-fuzz build run samples test test-sanitized bench crash-soak xlsx-large-check export-large-check fuzz clean $(BUILD_DIR)/build.ninja $(TEST_DIR)/build.ninja $(SANITIZED_TEST_DIR)/build.ninja $(FUZZ_DIR)/build.ninja

all: build

deps:
	@scripts/install-deps.sh

# The tests also need the browser and screenshot tools of the end-to-end tests.
deps-test:
	@scripts/install-deps.sh --test

# The fuzz build needs clang 16, libc++ 16 and the libFuzzer runtime.
deps-fuzz:
	@scripts/install-deps.sh --fuzz

# Configured on every run (a few seconds): folders that gained their first
# CMakeLists.txt since the last run are picked up.
$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# The test command's build: assertions on, the program's code at -Og, line
# tables only, no sanitizers. The sanitized build runs the same tests under
# AddressSanitizer and UBSan (make test-sanitized), at about half again the
# time. Both treat a warning in the project's own code as an error
# (TOVREN_WERROR), so that none comes back.
$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVREN_SANITIZE=OFF -DTOVREN_LINE_TABLES_ONLY=ON \
	  -DTOVREN_UI_E2E=ON -DTOVREN_WERROR=ON $(CMAKE_FLAGS)

$(SANITIZED_TEST_DIR)/build.ninja:
	cmake -S . -B $(SANITIZED_TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVREN_SANITIZE=ON -DTOVREN_UI_E2E=ON \
	  -DTOVREN_WERROR=ON $(CMAKE_FLAGS)

# The coverage-guided fuzz build: clang 16 with libc++, libFuzzer, ASan and
# UBSan; only the fuzz targets and the libraries they need are built.
$(FUZZ_DIR)/build.ninja:
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVREN_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds the desktop program and what it embeds (the web application), not
# the tests or the other programs.
run: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tovren
	scripts/run.sh $(BUILD_DIR)/bin/tovren

# Writes the sample statement and contact file of the README (samples/)
# again, with tovren-inspect's generators; ctest checks that the committed
# files are what they write.
samples: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tovren-inspect
	$(BUILD_DIR)/bin/tovren-inspect samples samples

# Builds a test folder and runs its tests; ends with its wall time since make
# started (also when a step failed).
define run_tests
	@status=0; \
	cmake --build $(1) -j $(JOBS) && (cd $(1) && ctest --output-on-failure -j $(TEST_JOBS)) || status=$$?; \
	elapsed=$$(( $$(date +%s) - $(MAKE_START) )); \
	echo "make $(2): $$((elapsed / 60)) min $$((elapsed % 60)) s (build -j $(JOBS), ctest -j $(TEST_JOBS))"; \
	exit $$status
endef

test: deps-test $(TEST_DIR)/build.ninja
	$(call run_tests,$(TEST_DIR),test)

test-sanitized: deps-test $(SANITIZED_TEST_DIR)/build.ninja
	$(call run_tests,$(SANITIZED_TEST_DIR),test-sanitized)

# The statement review's benchmark measures in Chromium, a test package.
bench: deps-test
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREN_BENCH=ON -DTOVREN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	scripts/bench.sh $(BUILD_DIR)-bench/bin

# The long kill run: tovren-headless killed at CRASH_SOAK_KILLS random moments
# of the confirm of a statement of CRASH_SOAK_ROWS rows (a third aimed inside
# its "COMMIT;"), CRASH_SOAK_PARALLEL programs side by side, on the release
# build; after each kill the workspace must unlock, be healthy and hold the
# import whole or not at all. Then the commit of a statement of
# CRASH_SOAK_SETTLE_ROWS rows killed at CRASH_SOAK_SETTLE_KILLS random moments
# inside the settle of its derived view state: after each kill the workspace
# must unlock without the import and with its derived state equal to its
# recomputation. The test command runs the same tests short.
CRASH_SOAK_KILLS ?= 240
CRASH_SOAK_ROWS ?= 3000
CRASH_SOAK_PARALLEL ?= $(shell n=$$(( $(JOBS) / 2 )); [ $$n -lt 2 ] && n=2; echo $$n)
CRASH_SOAK_SETTLE_ROWS ?= 100000
CRASH_SOAK_SETTLE_KILLS ?= 12
crash-soak: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREN_BENCH=ON -DTOVREN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target import_confirm_kill_e2e_test import_commit_crash_test tovren-headless
	TOVREN_CONFIRM_KILLS=$(CRASH_SOAK_KILLS) TOVREN_CONFIRM_ROWS=$(CRASH_SOAK_ROWS) \
	  TOVREN_CONFIRM_PARALLEL=$(CRASH_SOAK_PARALLEL) $(BUILD_DIR)-bench/tests/import_confirm_kill_e2e_test
	TOVREN_SETTLE_KILL_ROWS=$(CRASH_SOAK_SETTLE_ROWS) TOVREN_SETTLE_KILLS=$(CRASH_SOAK_SETTLE_KILLS) \
	  $(BUILD_DIR)-bench/tests/import_commit_crash_test --gtest_filter='*KilledInsideItsSettle*' 

# The export's writer at the format's limits, on the release build: one
# workbook of all 1,048,576 rows whose worksheet and archive pass 4 GiB
# (zip64 sizes, offsets and end records), read back by Python's zipfile,
# python3-openpyxl and the program's own readers, with the writer's memory
# flat in the rows. Needs about 10 GiB free in the temporary folder for a
# few minutes; too slow and too large for the test command.
xlsx-large-check: deps-test
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREN_BENCH=ON -DTOVREN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target xlsx_export_large_check
	$(BUILD_DIR)-bench/tests/xlsx_export_large_check

# An export of 1,048,574 synthetic rows (the most a worksheet holds between
# its header and totals rows) through both passes of the row writers, on the
# release build, read back by python3-openpyxl (every row streamed) and
# Python's zipfile, with the memory flat in the rows. Needs a few GiB free
# in the temporary folder; too slow for the test command.
export-large-check: deps-test
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREN_BENCH=ON -DTOVREN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-bench -j $(JOBS) --target xlsx_export_rows_large_check
	$(BUILD_DIR)-bench/tests/xlsx_export_rows_large_check

# Runs every fuzz target for FUZZ_SECONDS seconds (or the campaign) and
# prints per target the executions, coverage, corpus size and findings
# (scripts/fuzz.sh).
fuzz: deps-fuzz $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	scripts/fuzz.sh $(FUZZ_DIR) --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) \
	  $(if $(FUZZ_STATE),--state '$(FUZZ_STATE)') \
	  $(if $(FUZZ_CAMPAIGN),--campaign $(FUZZ_CAMPAIGN)) \
	  $(if $(FUZZ_UNTIL),--until '$(FUZZ_UNTIL)')

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR) $(SANITIZED_TEST_DIR) $(BUILD_DIR)-bench $(FUZZ_DIR)
