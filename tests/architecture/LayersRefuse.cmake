# The layer check refuses an include that crosses a wall and lets one that keeps to the layers
# pass: each case is a tree of one source file, checked on its own.
#
#     cmake -DCHECK=<cmake/CheckLayers.cmake> -DWORK=<scratch folder> -P LayersRefuse.cmake

cmake_minimum_required(VERSION 3.25)

# source file | what it includes | refused?
set(cases
    "platform/spreadsheet/uno/UnoEngine.cpp|platform/spreadsheet/ooxml/Package.h|yes"
    "platform/spreadsheet/ooxml/OoxmlWorkbook.cpp|platform/spreadsheet/uno/UnoWorkbook.h|yes"
    "platform/spreadsheet/xls/XlsEngine.cpp|platform/spreadsheet/ooxml/BuiltInEngine.h|yes"
    "platform/spreadsheet/xls/XlsEngine.cpp|platform/spreadsheet/uno/XlsFile.h|yes"
    "platform/zip/Package.cpp|platform/spreadsheet/ooxml/XmlText.h|yes"
    "platform/spreadsheet/common/AtomicSave.cpp|platform/spreadsheet/formula/Formula.h|yes"
    "platform/spreadsheet/ooxml/SharedStrings.cpp|platform/FileSystem.h|yes"
    "formulas/Backups.h|platform/spreadsheet/ooxml/AtomicSave.h|yes"
    "cli/ListCommand.cpp|platform/zip/Package.h|yes"
    "app/Form1.cpp|platform/spreadsheet/uno/UnoEngine.h|yes"
    "workbooks/Intake.cpp|formulas/FormulaList.h|yes"
    "platform/spreadsheet/ooxml/Package.h|platform/zip/Package.h|no"
    "platform/spreadsheet/uno/UnoWorkbook.cpp|platform/spreadsheet/common/SheetName.h|no"
    "platform/spreadsheet/xls/XlsEngine.cpp|platform/cfb/CompoundFile.h|no"
    "platform/spreadsheet/EngineChoice.cpp|platform/spreadsheet/ooxml/BuiltInEngine.h|no"
    "formulas/Backups.h|platform/spreadsheet/common/AtomicSave.h|no"
    "cli/ListCommand.cpp|platform/spreadsheet/Engine.h|no"
    "app/Form1.cpp|formulas/FormulaList.h|no")

set(failures "")
set(number 0)
foreach(case ${cases})
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 source)
    list(GET fields 1 header)
    list(GET fields 2 refused)
    math(EXPR number "${number} + 1")
    set(tree "${WORK}/case${number}")
    file(REMOVE_RECURSE "${tree}")
    file(WRITE "${tree}/${source}" "// a case\n#include \"${header}\"\n#include <string>\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -P ${CHECK} RESULT_VARIABLE result
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(FIND "${output}" "${source}: " named)
    if(refused STREQUAL "yes" AND (result EQUAL 0 OR named EQUAL -1))
        string(APPEND failures "\n  ${source} including ${header} was not refused by name:\n${output}")
    elseif(refused STREQUAL "no" AND NOT result EQUAL 0)
        string(APPEND failures "\n  ${source} including ${header} was refused:\n${output}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures)
    message(FATAL_ERROR "the layer check judged wrongly:${failures}")
endif()
