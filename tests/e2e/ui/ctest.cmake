# Tests of the loopback bridge and the browser tests.
#
#   loopback_server_test  GoogleTest of platform/shell/loopback_server over
#                         real sockets (token, Host and Origin checks, command
#                         envelope, assets, dialog answers, event stream).
#   ui_e2e-*              Chromium driven by playwright-core (pinned in
#                         package-lock.json, installed into the build tree by
#                         ui_e2e_setup) against `tovren-headless --serve`,
#                         one entry per test file: the first run, the
#                         security page, the updates interface (with
#                         a local update server), the account scope, the
#                         operations, the import wizard, the statement
#                         review, the contact review with the import
#                         history and the statement deletion, the export
#                         panel, the frame's chrome (quick search, help,
#                         about, the close-blocked dialog), the conflicts
#                         area with its decisions, the maintenance area
#                         (activity feed, re-evaluation controls and
#                         history), the contact change flow with the
#                         quick save of a transaction's number (the program
#                         killed and restarted under the page), the
#                         overview with the accounts page and its balance
#                         chain, the transactions page with its inspector,
#                         the contacts area with every correction, the
#                         unlock of a workspace made by an earlier program
#                         while it migrates (its progress), and the
#                         README's newcomer road over the sample files
#                         (samples/), every step timed, against the
#                         backend (whose steps wait for their commands);
#                         screenshots go to
#                         <build>/e2e-ui/screenshots. It needs Debian's
#                         `chromium` (scripts/install-deps.sh --test), so it is
#                         registered only with -DTOVREN_UI_E2E=ON, which the
#                         Makefile's test configuration sets.
tovren_test(loopback_server_test
  SOURCES ${PROJECT_SOURCE_DIR}/tests/e2e/ui/loopback_server_test.cpp
  DEPS tovren_shell_headless)

option(TOVREN_UI_E2E "Run the browser tests (need chromium)" OFF)
if(TOVREN_UI_E2E)
  find_program(TOVREN_CHROMIUM chromium REQUIRED)
  set(TOVREN_E2E_UI_WORK ${PROJECT_BINARY_DIR}/e2e-ui)
  # The update server the updates test points the headless host at.
  tovren_executable(tovren-e2e-update-server
    SOURCES ${PROJECT_SOURCE_DIR}/tests/e2e/ui/update_server_main.cpp
    DEPS tovren_test_support tovren_base nlohmann_json::nlohmann_json)
  # ui_e2e_setup installs the browser driver once; each test file is then a
  # ctest entry of its own (ui_e2e-<file>), so `ctest -j` runs them side by
  # side: each drives its own Chromium and its own tovren-headless.
  set(run_e2e ${CMAKE_COMMAND}
      -DSOURCE=${PROJECT_SOURCE_DIR}/tests/e2e/ui
      -DWORK=${TOVREN_E2E_UI_WORK}
      -DHEADLESS=$<TARGET_FILE:tovren-headless>
      -DUPDATE_SERVER=$<TARGET_FILE:tovren-e2e-update-server>
      -DCHROMIUM=${TOVREN_CHROMIUM}
      -DSAMPLES=${PROJECT_SOURCE_DIR}/samples
      -DGOLDEN=${PROJECT_SOURCE_DIR}/tests/e2e/views/golden_views/workspace)
  add_test(NAME ui_e2e_setup COMMAND ${run_e2e} -DSETUP=ON -P ${PROJECT_SOURCE_DIR}/tests/e2e/ui/run-e2e.cmake)
  set_tests_properties(ui_e2e_setup PROPERTIES TIMEOUT 300 FIXTURES_SETUP ui_e2e_driver)
  file(GLOB e2e_files RELATIVE ${PROJECT_SOURCE_DIR}/tests/e2e/ui CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/e2e/ui/*.e2e.mjs)
  foreach(file IN LISTS e2e_files)
    string(REPLACE ".e2e.mjs" "" case ${file})
    add_test(NAME ui_e2e-${case}
      COMMAND ${run_e2e} -DTEST=${file} -P ${PROJECT_SOURCE_DIR}/tests/e2e/ui/run-e2e.cmake)
    # Their run times on two cores beside the other tests, in seconds, as
    # measured in a whole run of the test command there (ctest's COST; see
    # cmake/TestSchedule.cmake): the maintenance walk, which saves a
    # 40,000-row statement and rebuilds its matching results twice, about
    # 190; the import walk, which stages a workbook in both languages, about
    # 175; the contacts area, which imports 300 cards and an 8,000-row
    # statement and runs some twenty changes, about 165; the statement
    # review, which stages a 100,000-row workbook to its preview, about 160;
    # the export panel, which saves a 36,000-row statement and exports a
    # 6,000-row one three times, about 100; the contact changes, which
    # import a 6,006-row statement and restart the program once, about 95; the transactions page, which pages
    # through every tab and approves, revokes and exports, about 90; the
    # import history about 70; the first run, the account scope and the
    # update walk about 25; the others 40-55.
    set(cost 45)
    set(timeout 900)
    if(case STREQUAL "statement-review")
      set(cost 160)
      set(timeout 1500)
    elseif(case STREQUAL "maintenance")
      set(cost 190)
    elseif(case STREQUAL "imports")
      set(cost 175)
    elseif(case STREQUAL "contacts")
      set(cost 165)
    elseif(case STREQUAL "export")
      set(cost 100)
    elseif(case STREQUAL "contact-changes")
      set(cost 95)
    elseif(case STREQUAL "transactions")
      set(cost 90)
    elseif(case STREQUAL "import-history")
      set(cost 70)
    elseif(case STREQUAL "first-run" OR case STREQUAL "account-scope" OR case STREQUAL "updates")
      set(cost 25)
    endif()
    # The walks' workspaces and the browser's profile live in the memory
    # folder, as the other tests' scratch folders do (TOVREN_TEST_MEMORY_TEMP).
    set(environment "ASAN_OPTIONS=detect_leaks=0:${TOVREN_SMALL_QUARANTINE}")
    tovren_with_memory_temp(environment "${environment}")
    if(environment MATCHES "(^|;)TMPDIR=([^;]*)")
      list(APPEND environment "TOVREN_E2E_SCRATCH=${CMAKE_MATCH_2}")
    endif()
    set_tests_properties(ui_e2e-${case} PROPERTIES TIMEOUT ${timeout} FIXTURES_REQUIRED ui_e2e_driver
      COST ${cost} ENVIRONMENT "${environment}")
  endforeach()
endif()

# The desktop window on a virtual display of its own (tests/e2e/
# with_display.sh starts Xvfb with -displayfd, so it never races other
# display tests for a number), saved as <build>/e2e-ui/desktop-first-run.png.
# Needs Xvfb, xwininfo and ImageMagick (scripts/install-deps.sh --test
# installs them). The scripts' own deadlines (30 s for the display, 90 s for
# the screen) lie well inside the test's timeout.
if(TOVREN_UI_E2E AND TOVREN_SHELL)
  # Their scratch folders (the program's application data among them) in
  # the memory folder too.
  tovren_with_memory_temp(desktop_environment "ASAN_OPTIONS=detect_leaks=0")
  find_program(TOVREN_XVFB Xvfb REQUIRED)
  find_program(TOVREN_XWININFO xwininfo REQUIRED)
  find_program(TOVREN_IMPORT import REQUIRED)
  add_test(NAME ui_desktop_smoke
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/with_display.sh
            sh ${PROJECT_SOURCE_DIR}/tests/e2e/ui/desktop_first_run_smoke.sh
            $<TARGET_FILE:tovren> ${PROJECT_BINARY_DIR}/e2e-ui)
  set_tests_properties(ui_desktop_smoke PROPERTIES TIMEOUT 150
    ENVIRONMENT "${desktop_environment}")
  # The import wizard in the desktop window: its page (WebKitGTK) driven
  # through the web view's remote inspector, the real GTK file dialogs
  # answered with xdotool (the one walk that proves the native dialogs: the
  # program starts without its test flag), a statement workbook written by
  # openpyxl imported from choose to done, then a payment's number saved as a
  # contact from the import history's records; the screenshots are
  # <build>/e2e-ui/desktop-import-*.png (the kit's and the statement's dialog,
  # the review, the done screen, the quick save's review and its outcome).
  find_program(TOVREN_XDOTOOL xdotool REQUIRED)
  add_test(NAME ui_desktop_import
    COMMAND ${TOVREN_NODE} --experimental-websocket ${PROJECT_SOURCE_DIR}/tests/e2e/ui/desktop_import_walk.mjs
            $<TARGET_FILE:tovren> ${PROJECT_BINARY_DIR}/e2e-ui)
  set_tests_properties(ui_desktop_import PROPERTIES TIMEOUT 300 COST 55
    ENVIRONMENT "${desktop_environment}")
  # A long page in the desktop window through WebDriver (WebKitWebDriver of
  # webkit2gtk-driver, the program started with --automation, its file
  # dialogs scripted): the contact review of 400 cards scrolls in the main
  # region and never the document, tanween words are drawn in place (their
  # ink measured on the screenshot), the about dialog's update check keeps
  # the focus, the first Tab after the click rings the next control and
  # Shift+Tab from there the check again, a
  # file that is not a backup is refused with ".tovrenbak"
  # drawn left to right, no script error, content-security
  # violation or GTK critical; then a start without the flag refuses a
  # WebDriver session. About 30 s; screenshots <build>/e2e-ui/desktop-long-*.png.
  find_program(TOVREN_WEBKIT_DRIVER WebKitWebDriver REQUIRED)
  add_test(NAME ui_desktop_long_page
    COMMAND ${TOVREN_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/ui/desktop_long_page_walk.mjs
            $<TARGET_FILE:tovren> ${PROJECT_BINARY_DIR}/e2e-ui)
  set_tests_properties(ui_desktop_long_page PROPERTIES TIMEOUT 300 COST 40
    ENVIRONMENT "${desktop_environment}")
  # The newcomer's road of the README in the desktop window through
  # WebDriver, over the sample files, one program start: the first run with
  # the recovery kit, the sample statement and contacts imported, reviewed
  # and saved, the shared number decided in the conflicts area, the
  # overview, the transactions page (its counts against the overview's) with
  # a transaction's inspector, the statement exported and read back with
  # python3-openpyxl, a backup, the workspace locked and unlocked in English;
  # what the window shows checked against the workbook, every file dialog
  # the scripted one, no page fault. About 35 s; screenshots
  # <build>/e2e-ui/desktop-newcomer-*.png.
  add_test(NAME ui_desktop_newcomer
    COMMAND ${TOVREN_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/ui/desktop_newcomer_walk.mjs
            $<TARGET_FILE:tovren> ${PROJECT_BINARY_DIR}/e2e-ui
            ${PROJECT_SOURCE_DIR}/samples/sample-statement.xlsx
            ${PROJECT_SOURCE_DIR}/samples/sample-contacts.vcf)
  set_tests_properties(ui_desktop_newcomer PROPERTIES TIMEOUT 300 COST 80
    ENVIRONMENT "${desktop_environment}")
endif()
