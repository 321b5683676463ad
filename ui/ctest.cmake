# Unit tests of the web application (Vitest), run by ctest as `ui_unit`.
# The test first brings the build tree's copy of ui/ up to date (and its
# node_modules, when package-lock.json changed), so it runs the current
# sources even without a preceding build.
if(NOT DEFINED TOVREN_UI_WORK_DIR)
  include(WebAssets)
endif()
add_test(NAME ui_unit
  COMMAND ${CMAKE_COMMAND}
          -DNODE=${TOVREN_NODE}
          -DTOOL=${TOVREN_ASSETS_TOOL_DIR}/build-ui.mjs
          -DSOURCE=${TOVREN_UI_SOURCE_DIR}
          -DWORK=${TOVREN_UI_WORK_DIR}
          -P ${TOVREN_UI_SOURCE_DIR}/run-vitest.cmake)
set_tests_properties(ui_unit PROPERTIES TIMEOUT 300)
