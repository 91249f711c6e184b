# The showcase executables: test tables of our own whose whole runs the golden files pin (under
# golden/<executable>/), named <table>_showcase. The golden files name the sources as they were
# first written, runner/tests/<file>.cpp, and hold their line numbers; the prefix map below keeps
# those names, so a showcase's source may move here without rewriting every report that names it.
set(showcase_prefix_map -fmacro-prefix-map=${CMAKE_CURRENT_LIST_DIR}/=runner/tests/)

foreach(showcase IN ITEMS
        "runner_showcase;showcase.cpp"
        "formats_showcase;formats_showcase.cpp"
        "formats_many_showcase;formats_many.cpp"
        "flaky_showcase;flaky_showcase.cpp"
        "time_limit_showcase;time_limit_showcase.cpp"
        "listing_table_showcase;listing_table.cpp")
    list(GET showcase 0 name)
    list(GET showcase 1 source)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source})
    target_link_libraries(${name} PRIVATE runner process)
    target_compile_options(${name} PRIVATE ${showcase_prefix_map})
endforeach()
