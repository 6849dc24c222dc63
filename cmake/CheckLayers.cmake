# Checks every #include of the program's sources against the layers they may use:
#
#     cmake -DROOT=<source tree> -P cmake/CheckLayers.cmake
#
# fails naming each include that crosses a wall (one engine reaching into another, or the
# program reaching into an engine's internals instead of through the engine interface). The
# table below is the one docs/architecture.md describes; tests, benchmarks and fuzz targets may
# look inside any layer and are not checked.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P CheckLayers.cmake")
endif()

# A file's layer: the first pattern its path (relative to ROOT) matches.
set(QUILLON_LAYER_PATTERNS
    "^platform/spreadsheet/common/" common
    "^platform/spreadsheet/formula/" formula
    "^platform/spreadsheet/ooxml/" ooxml
    "^platform/spreadsheet/uno/" uno
    "^platform/spreadsheet/xls/" xls
    "^platform/spreadsheet/EngineChoice\\." choice
    "^platform/spreadsheet/[^/]+$" interface
    "^platform/zip/" zip
    "^platform/cfb/" cfb
    "^platform/" platform
    "^formulas/" formulas
    "^workbooks/" workbooks
    "^cli/" cli
    "^app/" app)

# What each layer may include besides itself.
set(QUILLON_MAY_USE_common interface)
set(QUILLON_MAY_USE_zip common)
set(QUILLON_MAY_USE_cfb common)
set(QUILLON_MAY_USE_interface common)
set(QUILLON_MAY_USE_formula interface common)
set(QUILLON_MAY_USE_ooxml interface common zip formula)
set(QUILLON_MAY_USE_uno interface common zip cfb formula)
set(QUILLON_MAY_USE_xls interface common cfb formula)
set(QUILLON_MAY_USE_choice interface common zip cfb formula ooxml xls)
set(QUILLON_MAY_USE_platform interface choice common)
set(QUILLON_MAY_USE_workbooks platform interface choice)
set(QUILLON_MAY_USE_formulas workbooks platform interface choice common formula)
set(QUILLON_MAY_USE_cli formulas workbooks platform interface choice common formula)
set(QUILLON_MAY_USE_app formulas workbooks platform interface choice common formula)

function(quillon_layer_of path out)
    set(patterns ${QUILLON_LAYER_PATTERNS})
    while(patterns)
        list(POP_FRONT patterns pattern layer)
        if(path MATCHES "${pattern}")
            set(${out} ${layer} PARENT_SCOPE)
            return()
        endif()
    endwhile()
    set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/platform/*" "${ROOT}/formulas/*" "${ROOT}/workbooks/*"
     "${ROOT}/cli/*" "${ROOT}/app/*")
list(FILTER sources INCLUDE REGEX "\\.(cpp|h|hpp)$")
list(SORT sources)
set(crossings "")
foreach(source ${sources})
    quillon_layer_of("${source}" from)
    if(NOT from)
        continue()
    endif()
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
        if(NOT header MATCHES "/")
            continue() # beside the file: its own folder
        endif()
        quillon_layer_of("${header}" to)
        if(NOT to OR to STREQUAL from)
            continue()
        endif()
        if(NOT to IN_LIST QUILLON_MAY_USE_${from})
            string(APPEND crossings "\n  ${source}: ${from} may not include ${header} (${to})")
        endif()
    endforeach()
endforeach()

if(crossings)
    message(FATAL_ERROR "includes that cross the layers' walls (docs/architecture.md):${crossings}")
endif()
message(STATUS "every include keeps to the layers")
