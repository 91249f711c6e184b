# The showcase executables: test tables of our own whose whole runs the golden files pin (under
# golden/<executable>/), named <table>_showcase. The golden files hold the sources' paths and line
# numbers: a showcase that moves or changes rewrites them (scripts/update-golden).

foreach(showcase IN ITEMS
        "runner_showcase;showcase.cpp"
        "formats_showcase;formats_showcase.cpp"
        "formats_many_showcase;formats_many.cpp"
        "flaky_showcase;flaky_showcase.cpp"
        "time_limit_showcase;time_limit_showcase.cpp"
        "crash_showcase;crash_showcase.cpp"
        "listing_table_showcase;listing_table.cpp")
    list(GET showcase 0 name)
    list(GET showcase 1 source)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source})
    target_link_libraries(${name} PRIVATE runner process)
endforeach()
