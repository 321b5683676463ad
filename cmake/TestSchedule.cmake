# How ctest schedules the long test programs. A fresh build folder has no
# timings of earlier runs, so without this ctest starts the tests in the
# order the folders were read and a long program that comes late keeps one
# core busy after all others ran out of work.
#
# Each line: the program, the ctest entries it is split into (see SHARDS in
# TovrenTargets.cmake) and its rough run time in seconds on two cores under
# the sanitizers (ctest's COST: higher costs start first). A program not
# listed runs as one entry, scheduled after these. Once a build folder has run
# its tests, ctest orders by the times it measured itself.
set(TOVREN_TEST_SCHEDULE
  "reevaluation_e2e_test 1 300"
  "creation_kill_e2e_test 1 250"
  "committed_views_e2e_test 2 200"
  "committed_read_ports_test 2 160"
  "import_commit_e2e_test 1 150"
  "import_confirm_kill_e2e_test 1 110"
  "workspace_restore_test 3 110"
  "import_contacts_commit_kill_e2e_test 1 100"
  "workspace_maintenance_test 3 95"
  "workspace_files_test 4 90"
  "contact_change_kill_e2e_test 1 80"
  "security_e2e_test 2 80"
  "export_e2e_test 1 70"
  "instant_sale_e2e_test 1 65"
  "import_self_check_test 1 60"
  "workspace_lifecycle_test 2 60"
  "xlsx_export_test 1 60"
  "import_commit_crash_test 1 50"
  "staging_seal_test 1 45"
  "committed_readers_test 1 45"
  "import_commit_contacts_test 1 40"
  "headless_e2e_test 1 40"
  "import_host_test 2 40"
  "import_void_kill_e2e_test 1 30"
  "resolution_apply_kill_e2e_test 1 30"
  "import_analysis_scale_test 1 30"
  "import_commit_service_test 1 30"
  "xlsx_export_builder_test 1 25"
  "database_schema_test 1 25")

# Sets <prefix>_SHARDS and <prefix>_COST for the program NAME.
function(tovren_test_schedule name prefix)
  set(shards 1)
  set(cost 0)
  foreach(line IN LISTS TOVREN_TEST_SCHEDULE)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 program)
    if(program STREQUAL name)
      list(GET fields 1 shards)
      list(GET fields 2 cost)
    endif()
  endforeach()
  set(${prefix}_SHARDS ${shards} PARENT_SCOPE)
  set(${prefix}_COST ${cost} PARENT_SCOPE)
endfunction()
