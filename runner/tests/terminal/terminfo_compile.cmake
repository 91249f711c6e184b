# cmake -DTIC=<tic> -DOUTPUT=<directory> -DSOURCES=<a.ti;b.ti> -P terminfo_compile.cmake
# Compiles terminfo sources into a fresh terminfo directory, user-defined capabilities included.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
foreach(source IN LISTS SOURCES)
    execute_process(COMMAND ${TIC} -x -o ${OUTPUT} ${source} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "tic failed on ${source}: ${status}")
    endif()
endforeach()
