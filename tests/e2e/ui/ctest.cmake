# The browser test of the first run (`ui_e2e`): Chromium driven by
# playwright-core against `tovren-headless --serve`. Needs Debian's
# `chromium`; the npm package is installed from package-lock.json into the
# build tree. Screenshots go to <build>/e2e-ui/.
set(TOVREN_E2E_UI_WORK ${PROJECT_BINARY_DIR}/e2e-ui)
add_test(NAME ui_e2e
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE=${PROJECT_SOURCE_DIR}/tests/e2e/ui
          -DWORK=${TOVREN_E2E_UI_WORK}
          -DHEADLESS=$<TARGET_FILE:tovren-headless>
          -P ${PROJECT_SOURCE_DIR}/tests/e2e/ui/run-e2e.cmake)
set_tests_properties(ui_e2e PROPERTIES TIMEOUT 300)
