# How ctest schedules the long test programs. A fresh build folder has no
# timings of earlier runs, so without this ctest starts the tests in the
# order the folders were read and a long program that comes late keeps one
# core busy after all others ran out of work.
#
# Each line: the program, the ctest entries it is split into (see SHARDS in
# TovrenTargets.cmake) and its run time in seconds on two cores under the
# sanitizers, all entries' together, as measured in a whole run of the test
# command there (ctest -j 4, each entry beside three others; ctest's COST:
# higher costs start first; the two end-to-end programs whose set-up was
# made cheaper, from the later such run that followed). The test command's
# build without the sanitizers runs them in about half the time, in much the
# same order (the sum of its entries' times over four slots ended within 10 s
# of its run). A program not
# listed runs as one entry, scheduled after these. Once a build folder has run
# its tests, ctest orders by the times it measured itself.
set(TOVREN_TEST_SCHEDULE
  "committed_read_ports_test 2 310"
  "contact_change_large_e2e_test 1 390"
  "creation_kill_e2e_test 1 60"
  "reevaluation_e2e_test 1 205"
  "xlsx_export_verifier_test 4 100"
  "workspace_files_test 4 135"
  "committed_views_e2e_test 2 215"
  "workspace_restore_test 3 70"
  "workspace_maintenance_test 3 70"
  "committed_readers_test 1 95"
  "import_confirm_kill_e2e_test 1 35"
  "import_commit_crash_test 1 60"
  "operations_test 1 95"
  "security_e2e_test 2 45"
  "workspace_lifecycle_test 2 45"
  "import_void_kill_e2e_test 1 20"
  "import_self_check_test 1 80"
  "export_e2e_test 1 65"
  "account_label_kill_e2e_test 1 30"
  "staging_seal_test 1 60"
  "writes_behind_reads_e2e_test 2 80"
  "import_commit_e2e_test 1 75"
  "import_commit_contacts_test 1 45"
  "import_analysis_scale_test 1 45"
  "instant_sale_e2e_test 1 25"
  "import_e2e_test 1 30"
  "instant_sale_review_test 1 50"
  "import_analysis_contacts_test 1 35"
  "contact_change_kill_e2e_test 1 50"
  "import_commit_refusals_test 1 25"
  "import_analysis_test 1 25"
  "import_contacts_commit_kill_e2e_test 1 30"
  "headless_e2e_test 1 20"
  "import_host_test 2 25"
  "import_analysis_steps_test 1 20"
  "import_analysis_findings_test 1 15"
  "xlsx_export_test 1 30"
  "import_commit_service_test 1 20"
  "resolution_apply_kill_e2e_test 1 20"
  "database_schema_test 1 25"
  "xlsx_export_builder_test 1 10"
  "import_confirm_test 1 15")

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
