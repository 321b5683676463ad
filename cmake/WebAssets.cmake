# The web application (ui/) built into the program as the embedded asset
# table. Including this file defines tovren_web_assets(NAME) and creates the
# static library `tovren_web_assets` once:
#   - at build time, tools/assets/build-ui.mjs mirrors ui/ into the build
#     tree, runs `npm ci --ignore-scripts` there when package-lock.json
#     changed, type-checks, runs the Vite build and generates
#     web_assets_table.cpp (the table: path, content type, size, brotli bytes);
#   - the library compiles that table with tools/assets/web_asset_lookup.cpp
#     and exposes "web_assets.h"; it links Debian's brotli decoder.
# Needs `node` and `npm` at build time.
#
# Build setting of the application: TOVREN_SUPPORT_PHONE, the support
# telephone number of the help menu (empty: the number built into
# ui/src/chrome/supportPhone.ts). A change rebuilds the application.

find_program(TOVREN_NODE node REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(TOVREN_SUPPORT_PHONE "" CACHE STRING "The support telephone number of the help menu (empty: the built-in number)")
set(TOVREN_UI_SOURCE_DIR ${PROJECT_SOURCE_DIR}/ui)
set(TOVREN_UI_WORK_DIR ${PROJECT_BINARY_DIR}/ui)
set(TOVREN_ASSETS_TOOL_DIR ${PROJECT_SOURCE_DIR}/tools/assets)

function(tovren_web_assets name)
  set(table ${PROJECT_BINARY_DIR}/generated/web_assets/web_assets_table.cpp)
  # Rewritten only when a setting changes, so that the application is built
  # again exactly then.
  set(settings ${PROJECT_BINARY_DIR}/generated/web_assets/ui-settings.txt)
  file(CONFIGURE OUTPUT ${settings} CONTENT "TOVREN_SUPPORT_PHONE=${TOVREN_SUPPORT_PHONE}\n")
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
    ${TOVREN_UI_SOURCE_DIR}/src/*
    ${TOVREN_UI_SOURCE_DIR}/public/*)
  list(APPEND ui_inputs
    ${TOVREN_UI_SOURCE_DIR}/index.html
    ${TOVREN_UI_SOURCE_DIR}/package.json
    ${TOVREN_UI_SOURCE_DIR}/package-lock.json
    ${TOVREN_UI_SOURCE_DIR}/tsconfig.json
    ${TOVREN_UI_SOURCE_DIR}/vite.config.ts
    ${TOVREN_UI_SOURCE_DIR}/tailwind.config.js
    ${TOVREN_UI_SOURCE_DIR}/postcss.config.js
    ${TOVREN_ASSETS_TOOL_DIR}/build-ui.mjs
    ${TOVREN_ASSETS_TOOL_DIR}/embed.mjs)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${CMAKE_COMMAND} -E env "TOVREN_SUPPORT_PHONE=${TOVREN_SUPPORT_PHONE}"
            ${TOVREN_NODE} ${TOVREN_ASSETS_TOOL_DIR}/build-ui.mjs
            --source ${TOVREN_UI_SOURCE_DIR} --work ${TOVREN_UI_WORK_DIR} --out ${table}
    # The embed step leaves an unchanged table untouched; touch it so the
    # command is not re-run on every build.
    COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${table}
    DEPENDS ${ui_inputs} ${settings}
    COMMENT "Building the web application and its embedded asset table"
    USES_TERMINAL
    VERBATIM)
  add_library(${name} STATIC ${table} ${TOVREN_ASSETS_TOOL_DIR}/web_asset_lookup.cpp)
  tovren_target_setup(${name})
  target_include_directories(${name} PUBLIC ${TOVREN_ASSETS_TOOL_DIR})
  target_link_libraries(${name} PRIVATE PkgConfig::BROTLIDEC)
endfunction()

if(NOT TARGET tovren_web_assets)
  tovren_web_assets(tovren_web_assets)
endif()

if(TOVREN_TESTS AND NOT TARGET web_assets_test)
  tovren_test(web_assets_test
    SOURCES ${TOVREN_ASSETS_TOOL_DIR}/tests/web_assets_test.cpp
    DEPS tovren_web_assets)
endif()
