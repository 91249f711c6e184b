# Tests of the runner's run area: the showcase executable, whole pretty runs pinned by golden
# files, and unit tests of the run's pieces.
add_executable(runner_showcase ${CMAKE_CURRENT_LIST_DIR}/showcase.cpp)
target_link_libraries(runner_showcase PRIVATE runner)
