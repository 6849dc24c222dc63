# Fails when a loadable module uses a symbol that one of the given objects defines:
#
#     cmake -DMODULE=<module.so> "-DFORBIDDEN=<object;object...>" -DWHAT=<name> -P CheckModuleLinks.cmake
#
# The desktop engine's module takes what it uses from the program that loads it, so linking it
# cannot refuse a call into the built-in engine; this check does.

cmake_minimum_required(VERSION 3.25)
find_program(NM nm REQUIRED)

execute_process(COMMAND ${NM} --undefined-only --format=posix ${MODULE} OUTPUT_VARIABLE undefined
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${FORBIDDEN}
                OUTPUT_VARIABLE defined COMMAND_ERROR_IS_FATAL ANY)

set(forbidden "")
string(REPLACE "\n" ";" lines "${defined}")
foreach(line ${lines})
    # Strong definitions only: inline functions and templates (weak) are compiled into every user.
    if(line MATCHES "^([^ ]+) [TDBR] ")
        list(APPEND forbidden "${CMAKE_MATCH_1}")
    endif()
endforeach()

set(used "")
string(REPLACE "\n" ";" lines "${undefined}")
foreach(line ${lines})
    if(line MATCHES "^([^ ]+) U" AND CMAKE_MATCH_1 IN_LIST forbidden)
        string(APPEND used "\n  ${CMAKE_MATCH_1}")
    endif()
endforeach()
if(used)
    message(FATAL_ERROR "${MODULE} uses what ${WHAT} defines:${used}")
endif()
