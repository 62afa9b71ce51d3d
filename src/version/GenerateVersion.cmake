# Writes OUTPUT with getProjectVersion() returning `git describe` of SOURCE_DIR,
# or a fixed fallback when the source is not a git checkout.
set(version "0.0.0-0-gunknown")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(
        COMMAND ${GIT_EXECUTABLE} describe --tags --always --dirty
        WORKING_DIRECTORY ${SOURCE_DIR}
        OUTPUT_VARIABLE described
        RESULT_VARIABLE result
        ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0 AND NOT described STREQUAL "")
        set(version "${described}")
    endif()
endif()

set(content "// Generated at build time; do not edit.\n#include \"runtime/ProjectVersion.h\"\n\nconst char* getProjectVersion()\n{\n    return \"${version}\";\n}\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} previous)
else()
    set(previous "")
endif()
if(NOT previous STREQUAL content)
    file(WRITE ${OUTPUT} "${content}")
endif()
