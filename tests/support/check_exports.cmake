# Fails unless every name in EXPORTS is a defined dynamic symbol of BINARY.
execute_process(COMMAND nm -D --defined-only "${BINARY}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
file(STRINGS "${EXPORTS}" names)
foreach(name IN LISTS names)
    if(NOT symbols MATCHES " T ${name}\n")
        message(FATAL_ERROR "${name} is not exported from ${BINARY}")
    endif()
endforeach()
list(LENGTH names count)
message(STATUS "all ${count} entry points exported")
