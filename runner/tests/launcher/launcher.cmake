# Tests of what a launcher gives the process: sharding, the shard status file, the JUnit file, the
# extra filter, fail-fast and the premature-exit marker, through real processes.
add_test(NAME runner.launcher_settings
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/launcher_settings_check.py
                 $<TARGET_FILE:listing_table_showcase> $<TARGET_FILE:runner_showcase>)
