# GoogleTest's header, with the standard headers it pulls in, costs more than a second to parse in
# each of the project's test sources, which are most of the tree's translation units. One target
# precompiles it once per build; every test executable that links GoogleTest reuses that copy.
# The sources still include <gtest/gtest.h> themselves, so a compiler that cannot use the
# precompiled copy (other flags, another build tool) reads the plain header and gets the same code.

add_library(gtest_header OBJECT ${CMAKE_CURRENT_LIST_DIR}/gtest_header.cpp)
target_link_libraries(gtest_header PRIVATE GTest::gtest)
target_precompile_headers(gtest_header PRIVATE <gtest/gtest.h>)

# Reuses the precompiled header in every executable, under `dir` and its subdirectories, that links
# GoogleTest. Called once, after every directory has declared its targets.
function(reuse_gtest_header dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(libraries ${target} LINK_LIBRARIES)
        if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::|gtest"
           AND NOT target STREQUAL "gtest_header")
            target_precompile_headers(${target} REUSE_FROM gtest_header)
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        reuse_gtest_header(${subdirectory})
    endforeach()
endfunction()
