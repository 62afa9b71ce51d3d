# Helpers shared by every subsystem, test and benchmark folder.

# QtCore's headers are most of what every file compiles (the <QtTest> of each
# test alone brings all 130,000 lines of them), so they are compiled once per
# build folder, in vek_pch, and every target reuses that header. Reuse needs
# the same flags and macros everywhere, so vek_pch sees only what every
# target has: the project-wide options and Qt5::Core. QtTest's headers stay
# out, they differ with the Qt modules a target links. Off by default with
# gcc: loading its much larger precompiled file costs about what it saves.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(vek_pch_default ON)
else()
    set(vek_pch_default OFF)
endif()
option(VEK_PRECOMPILE_HEADERS "Precompile the QtCore headers once for every target"
    ${vek_pch_default})
if(VEK_PRECOMPILE_HEADERS)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/vek_pch.cpp
        CONTENT "// Owner of the precompiled header every project target reuses.\n")
    add_library(vek_pch OBJECT ${PROJECT_BINARY_DIR}/vek_pch.cpp)
    target_link_libraries(vek_pch PRIVATE Qt5::Core)
    set_target_properties(vek_pch PROPERTIES AUTOMOC OFF)
    target_precompile_headers(vek_pch PRIVATE <QtCore/QtCore>)
endif()

# vek_use_precompiled_headers(<target> [MAIN_FILES_ONLY])
# Compiles <target> against vek_pch's header. MAIN_FILES_ONLY leaves out the
# file AUTOMOC makes for moc output from headers: for executables that put
# their Q_OBJECT classes in the .cpp it is empty, and loading the header would
# cost more than compiling it.
function(vek_use_precompiled_headers target)
    cmake_parse_arguments(P "MAIN_FILES_ONLY" "" "" ${ARGN})
    if(NOT TARGET vek_pch)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM vek_pch)
    if(P_MAIN_FILES_ONLY)
        set_source_files_properties(
            ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# The source libraries and the test support library are compiled as unity
# builds: a few files at a time in one translation unit, so the Qt headers
# every file includes are parsed once per batch instead of once per file. Names
# local to one file (anonymous namespaces, statics) must then be unique within
# their library. VEK_UNITY_BATCH_SIZE sets how many files share one unit.
option(VEK_UNITY_BUILD "Compile the project's libraries as unity builds" ON)
set(VEK_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity build unit")

# vek_use_unity_build(<target>)
function(vek_use_unity_build target)
    if(VEK_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VEK_UNITY_BATCH_SIZE})
    endif()
endfunction()

# vek_add_library(<target> <folder> [RECURSE] DEPS <libs...>)
# One shared library per subsystem folder; its sources are found by glob so
# that a new class only needs its files. An empty folder gives an interface
# target. Shared, and linked without --as-needed, so that every binary that
# links a subsystem also runs its static initialisers (the self-registering
# Defaults tables of components nobody calls yet).
function(vek_add_library target folder)
    cmake_parse_arguments(L "RECURSE" "" "DEPS" ${ARGN})
    if(L_RECURSE)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS
            ${folder}/*.cpp ${folder}/*.h)
    else()
        file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
    endif()
    list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
    set(cpp_sources ${sources})
    list(FILTER cpp_sources INCLUDE REGEX ".*\\.cpp$")
    if(cpp_sources)
        add_library(${target} SHARED ${sources})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} PUBLIC ${L_DEPS})
        vek_use_precompiled_headers(${target})
        vek_use_unity_build(${target})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${L_DEPS})
    endif()
endfunction()

# vek_add_test(<name> SOURCES <files...> [LIBS <libs...>] [TZ_BOTH])
# A QtTest executable registered with CTest. TZ_BOTH registers it twice, once
# under UTC and once under a zone two hours east of UTC, for code that touches
# local time. VEK_TEST_SOURCE_DIR points at the test's own folder (fixtures).
function(vek_add_test name)
    cmake_parse_arguments(T "TZ_BOTH" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    vek_use_precompiled_headers(${name} MAIN_FILES_ONLY)
    target_compile_definitions(${name} PRIVATE
        VEK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(env "QT_QPA_PLATFORM=offscreen;QT_FORCE_STDERR_LOGGING=1")
    if(VEK_SANITIZER_ENV)
        list(APPEND env ${VEK_SANITIZER_ENV})
    endif()
    if(T_TZ_BOTH)
        add_test(NAME ${name}_utc COMMAND ${name})
        set_tests_properties(${name}_utc PROPERTIES
            ENVIRONMENT "${env};TZ=UTC" TIMEOUT ${T_TIMEOUT})
        add_test(NAME ${name}_east COMMAND ${name})
        set_tests_properties(${name}_east PROPERTIES
            ENVIRONMENT "${env};TZ=Etc/GMT-2" TIMEOUT ${T_TIMEOUT})
    else()
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES
            ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
    endif()
endfunction()

# vek_add_bench(<name> SOURCES <files...> [LIBS <libs...>])
# A speed measurement: built by `make bench` (target vek_benches), never run by CTest.
function(vek_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS})
    vek_use_precompiled_headers(${name} MAIN_FILES_ONLY)
    set_property(GLOBAL APPEND PROPERTY VEK_BENCHES ${name})
endfunction()

# vek_add_fuzzer(<name> [LIBS <libs...>])
# A libFuzzer target built from fuzz/<name>/<name>.cpp (only with VEK_FUZZ).
# CTest replays its committed corpus, fuzz/<name>/corpus, once per build as
# fuzz_replay_<name>; `make fuzz` runs it for a while (fuzz/run-fuzzers.sh).
function(vek_add_fuzzer name)
    cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
    set(target fuzz_${name})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${name}/${name}.cpp)
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE VEK_FUZZ_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    # Compiled like every other file (the project-wide fuzzer-no-link gives
    # the same instrumentation, and the shared precompiled header fits);
    # linking with -fsanitize=fuzzer adds libFuzzer and its main.
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    vek_use_precompiled_headers(${target} MAIN_FILES_ONLY)
    set_property(GLOBAL APPEND PROPERTY VEK_FUZZERS ${target})
    # -runs=0 executes every corpus file once and mutates nothing.
    add_test(NAME fuzz_replay_${name}
        COMMAND ${target} -runs=0 -timeout=10 ${CMAKE_CURRENT_SOURCE_DIR}/${name}/corpus)
    set_tests_properties(fuzz_replay_${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VEK_SANITIZER_ENV}"
        TIMEOUT 300)
endfunction()
