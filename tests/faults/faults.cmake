# Fault suites: the hook-chain suite linked against deliberately broken tools, to show that each
# test fails, with its own message, exactly when the behaviour it guards breaks. Each tool is a
# small script over the real one (REAL_ZIB) that adds one fault; fault_suite_check.py knows, for
# each, which tests must fail with which message and that all others must pass.

set(HOOK_CHAIN_FAULTS
    passthrough
    stderr_chatter
    idle_renames_inbox_file
    check_prints_text
    check_exits_nonzero
    idle_killed
    check_keeps_markers
    idle_makes_no_marker
    deliver_makes_no_marker
    deliver_fails
    check_deletes_delivered_rows
    check_duplicates_rows
    idle_reprints_drained
    check_prints_invalid_utf8
    prints_white_space
    idle_drains_inbox
    idle_adds_inbox_file
    cache_in_perch
    cache_without_agent
    cache_invalid_utf8
    check_never_answers
)

# hook_chain_fault_suite(<fault> <tool path>)
function(hook_chain_fault_suite fault tool)
    hook_chain_tool_path(hook_chain_fault_${fault}_path "${tool}")
    add_executable(hook_chain_fault_${fault})
    target_link_libraries(hook_chain_fault_${fault} PRIVATE
        hook_chain_cases hook_chain_fault_${fault}_path hook_chain_fixtures)
    set_target_properties(hook_chain_fault_${fault} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/faults)
    if(HOOK_CHAIN_BUILDS_ZIB)
        add_dependencies(hook_chain_fault_${fault} zib)
    endif()
    add_test(NAME hook_chain_fault.${fault}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/faults/fault_suite_check.py
                     --fault ${fault} --real-zib ${ZIB_BIN}
                     --suite $<TARGET_FILE:hook_chain_fault_${fault}>)
    set_tests_properties(hook_chain_fault.${fault} PROPERTIES TIMEOUT 60)
endfunction()

foreach(fault IN LISTS HOOK_CHAIN_FAULTS)
    hook_chain_fault_suite(${fault} "${CMAKE_CURRENT_SOURCE_DIR}/faults/${fault}.sh")
endforeach()
# A tool that is not there at all.
hook_chain_fault_suite(missing_tool "${CMAKE_CURRENT_BINARY_DIR}/faults/no-such-zib")
