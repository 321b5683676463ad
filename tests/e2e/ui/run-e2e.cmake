# Run by the browser tests. With -DSETUP=ON (the ui_e2e_setup test) it
# installs playwright-core (pinned) next to a copy of the tests; with
# -DTEST=<file> it runs that one copied test file with node's test runner;
# without either it does both, for every test file one after another.
if("${TEST}" STREQUAL "")
  file(MAKE_DIRECTORY ${WORK})
  file(GLOB scripts ${SOURCE}/*.mjs ${SOURCE}/*.py)
  file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json ${scripts} DESTINATION ${WORK})
  if(NOT EXISTS ${WORK}/node_modules/playwright-core OR ${SOURCE}/package-lock.json IS_NEWER_THAN ${WORK}/node_modules/playwright-core)
    execute_process(COMMAND npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE npm_result)
    if(NOT npm_result EQUAL 0)
      message(FATAL_ERROR "ui_e2e: npm ci failed")
    endif()
  endif()
  if(SETUP)
    return()
  endif()
  file(GLOB E2E_TESTS ${WORK}/*.e2e.mjs)
else()
  set(E2E_TESTS ${WORK}/${TEST})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env TOVREN_HEADLESS=${HEADLESS} TOVREN_E2E_UPDATE_SERVER=${UPDATE_SERVER} TOVREN_E2E_OUT=${WORK}/screenshots CHROMIUM=${CHROMIUM} TOVREN_SAMPLES=${SAMPLES} TOVREN_GOLDEN_WORKSPACE=${GOLDEN}
                        node --test --test-concurrency=1 ${E2E_TESTS}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE test_result)
if(NOT test_result EQUAL 0)
  message(FATAL_ERROR "ui_e2e: the browser test failed")
endif()
