# Run by the ui_unit test: syncs the build tree's copy of ui/ and runs Vitest there.
execute_process(COMMAND ${NODE} ${TOOL} --source ${SOURCE} --work ${WORK} --no-build
                RESULT_VARIABLE sync_result)
if(NOT sync_result EQUAL 0)
  message(FATAL_ERROR "ui_unit: preparing ${WORK} failed")
endif()
execute_process(COMMAND ${NODE} ${WORK}/node_modules/vitest/vitest.mjs run
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE test_result)
if(NOT test_result EQUAL 0)
  message(FATAL_ERROR "ui_unit: Vitest failed")
endif()
