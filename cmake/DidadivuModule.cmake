# didadivu_module(NAME SOURCES ... DEPENDS ... PKG ...)
# Declares a module library target named after its folder and namespace.
function(didadivu_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS;PKG" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPENDS} Threads::Threads)
  foreach(pkg IN LISTS M_PKG)
    string(MAKE_C_IDENTIFIER "${pkg}" pkgid)
    if(NOT TARGET PkgConfig::${pkgid})
      pkg_check_modules(${pkgid} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
    target_link_libraries(${name} PUBLIC PkgConfig::${pkgid})
  endforeach()
endfunction()

# didadivu_pkg(VAR pkgname): imported target for a pkg-config package.
function(didadivu_pkg pkg)
  string(MAKE_C_IDENTIFIER "${pkg}" pkgid)
  if(NOT TARGET PkgConfig::${pkgid})
    pkg_check_modules(${pkgid} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
  endif()
endfunction()

# didadivu_test_code(TARGET): the test program's own sources compile without
# optimization, whatever the build type: the code under test keeps its
# build's flags (it comes from the module libraries), while a test's own
# code gains nothing from the optimizer and takes it two to three times as
# long to compile.
function(didadivu_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# The headers nearly every test program's sources include, compiled once per
# build tree: GoogleTest, the JSON library and the standard library. Qt's
# headers stay out: they define macros (emit, signals, slots) that a test's
# own headers may use as names before they include Qt.
set(DIDADIVU_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <filesystem> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)

# didadivu_test_precompiled_headers(TARGET): TARGET's sources use the
# precompiled headers of the test programs like it. The compiler only takes
# a precompiled header made with the same flags and macros, so there is one
# for the programs over Qt (which compile position-independent, with Qt's
# macros) and one for all others, each built by a library target of its own
# that carries just those flags; every test program's sources compile with
# -pthread, as the sources of those over threaded libraries do anyway.
function(didadivu_test_precompiled_headers target)
  get_target_property(links ${target} LINK_LIBRARIES)
  set(libraries GTest::gtest GTest::gmock Threads::Threads)
  if(links MATCHES "Qt6::")
    set(pch DidadivuQtTestPrecompiledHeaders)
    list(APPEND libraries Qt6::Widgets Qt6::Test)
  else()
    set(pch DidadivuTestPrecompiledHeaders)
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  if(NOT TARGET ${pch})
    # Qt's test macros name the folder of the program's target, so the
    # header's own target lives in the folder of the first program that
    # uses it (all of Qt's test programs share one folder).
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${pch}.cpp)
    file(WRITE ${source} "// The object that carries the precompiled test headers.\n")
    add_library(${pch} STATIC ${source})
    target_link_libraries(${pch} PRIVATE ${libraries})
    target_compile_options(${pch} PRIVATE -pthread)
    didadivu_test_code(${pch})
    target_precompile_headers(${pch} PRIVATE ${DIDADIVU_TEST_PRECOMPILED_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# didadivu_test(NAME SOURCES ... DEPENDS ... [INTEGRATION] [LABELS ...] [RESOURCE_LOCK name])
# A GoogleTest executable. Unit tests run in every configuration; tests
# marked INTEGRATION need scripts/test-services and are skipped in the
# sanitizer configuration. CTest runs each test of the program as a process
# of its own; RESOURCE_LOCK keeps those that share the lock from running at
# the same time (each other's tests included).
function(didadivu_test name)
  cmake_parse_arguments(T "INTEGRATION" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPENDS;LABELS" ${ARGN})
  if(T_INTEGRATION AND DIDADIVU_UNIT_TESTS_ONLY)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPENDS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  didadivu_test_code(${name})
  didadivu_test_precompiled_headers(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels unit)
  if(T_INTEGRATION)
    set(labels integration)
  endif()
  list(APPEND labels ${T_LABELS})
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" ${lock})
endfunction()
