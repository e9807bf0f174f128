# Fails when a folder includes a header of a folder above it. Each folder (and its mirror in
# tests/ and bench/) may include folders of its rank or lower. Inside script/, the runtime
# is below the compiler and the compiler below the class library; the script runtime's own
# folders are ordered below. The runtime's start-up calls into render/ only through
# runtime/RendererServices.h. Other includes (the tests' support/, third-party headers) are
# not checked.
set(rank_host 0)
set(rank_runtime 1)
set(rank_codec 2)
set(rank_image 3)
set(rank_paint 4)
set(rank_display 5)
set(rank_render 6)
set(rank_sprite 7)
set(rank_script 8)
set(rank_script_runtime 8)
set(rank_script_compiler 9)
set(rank_script_library 10)
set(rank_app 11)
set(folders host runtime codec image paint display render sprite script app)

# The layer of a path below the top ("script/runtime/X.h" -> script_runtime).
function(layer_of path out)
    string(REGEX REPLACE "^([a-z]+)/.*$" "\\1" top "${path}")
    if(top STREQUAL "script" AND path MATCHES "^script/([a-z]+)/")
        if(DEFINED rank_script_${CMAKE_MATCH_1})
            set(top "script_${CMAKE_MATCH_1}")
        endif()
    endif()
    set(${out} "${top}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(folder IN LISTS folders)
    foreach(root "" "tests/" "bench/")
        file(GLOB_RECURSE sources "${SOURCE_DIR}/${root}${folder}/*.h"
             "${SOURCE_DIR}/${root}${folder}/*.cpp" "${SOURCE_DIR}/${root}${folder}/*.c")
        foreach(source IN LISTS sources)
            file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
            string(REGEX REPLACE "^(tests|bench)/" "" inside "${name}")
            layer_of("${inside}" own)
            file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
            foreach(line IN LISTS includes)
                string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
                layer_of("${header}" target)
                if(DEFINED rank_${target} AND rank_${target} GREATER rank_${own})
                    string(APPEND faults "  ${name} includes ${header}\n")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

# The script runtime's folders in the same way: a folder may include its own and those
# before it in this order.
set(script_folders object values program machine environment)
foreach(folder IN LISTS script_folders)
    list(FIND script_folders ${folder} rank)
    foreach(root "" "tests/" "bench/")
        file(GLOB_RECURSE sources "${SOURCE_DIR}/${root}script/runtime/${folder}/*.h"
             "${SOURCE_DIR}/${root}script/runtime/${folder}/*.cpp")
        foreach(source IN LISTS sources)
            file(STRINGS "${source}" includes
                 REGEX "^[ \t]*#[ \t]*include[ \t]*\"script/runtime/[a-z]+/")
            foreach(line IN LISTS includes)
                string(REGEX REPLACE "^[^\"]*\"script/runtime/([a-z]+)/.*$" "\\1" target "${line}")
                list(FIND script_folders ${target} target_rank)
                if(target_rank GREATER rank)
                    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
                    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
                    string(APPEND faults "  ${name} includes ${header}\n")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "A lower folder includes a higher one:\n${faults}")
endif()
message(STATUS "every include points down")
