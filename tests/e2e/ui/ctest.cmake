# Tests of the loopback bridge and the browser test of the first run.
#
#   loopback_server_test  GoogleTest of platform/shell/loopback_server over
#                         real sockets (token, Host and Origin checks, command
#                         envelope, assets, dialog answers, event stream).
#   ui_e2e                Chromium driven by playwright-core (pinned in
#                         package-lock.json, installed into the build tree)
#                         against `tovren-headless --serve`; screenshots go to
#                         <build>/e2e-ui/screenshots. It needs Debian's
#                         `chromium` and the security commands of the backend,
#                         so it is registered only with -DTOVREN_UI_E2E=ON.
tovren_test(loopback_server_test
  SOURCES ${PROJECT_SOURCE_DIR}/tests/e2e/ui/loopback_server_test.cpp
  DEPS tovren_shell_headless)

option(TOVREN_UI_E2E "Run the browser test of the first run (needs chromium and the security commands)" OFF)
if(TOVREN_UI_E2E)
  find_program(TOVREN_CHROMIUM chromium REQUIRED)
  set(TOVREN_E2E_UI_WORK ${PROJECT_BINARY_DIR}/e2e-ui)
  add_test(NAME ui_e2e
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE=${PROJECT_SOURCE_DIR}/tests/e2e/ui
            -DWORK=${TOVREN_E2E_UI_WORK}
            -DHEADLESS=$<TARGET_FILE:tovren-headless>
            -DCHROMIUM=${TOVREN_CHROMIUM}
            -P ${PROJECT_SOURCE_DIR}/tests/e2e/ui/run-e2e.cmake)
  set_tests_properties(ui_e2e PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The desktop window under a virtual display, saved as
# <build>/e2e-ui/desktop-first-run.png (needs xvfb-run and ImageMagick).
if(TOVREN_UI_E2E AND TOVREN_SHELL)
  find_program(TOVREN_XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME ui_desktop_smoke
    COMMAND ${TOVREN_XVFB_RUN} -a -s "-screen 0 1280x800x24"
            sh ${PROJECT_SOURCE_DIR}/tests/e2e/ui/desktop_first_run_smoke.sh
            $<TARGET_FILE:tovren> ${PROJECT_BINARY_DIR}/e2e-ui)
  set_tests_properties(ui_desktop_smoke PROPERTIES TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
