# Build rules shared by every folder of the project.
include(GoogleTest)

# Warnings on the project's own code only; third-party headers come in as SYSTEM. They are
# errors where CORVAN_WERROR asks for it (the project's scripts and CI), so that a user's
# compiler with other warnings still builds.
add_library(corvan_warnings INTERFACE)
target_compile_options(corvan_warnings INTERFACE -Wall -Wextra $<$<BOOL:${CORVAN_WERROR}>:-Werror>)
add_library(corvan::warnings ALIAS corvan_warnings)

# lld links the test executables several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" CORVAN_HAVE_LLD)
if(CORVAN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(CORVAN_SANITIZE)
  add_compile_options(-fsanitize=${CORVAN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVAN_SANITIZE})
endif()

# What the test files alone compile with (CORVAN_TEST_COMPILE_OPTIONS): the AddressSanitizer
# flavour builds them at -O0, which halves their compile time; the code they test keeps the
# build's level, and the sanitizers miss nothing at -O0.
set(CORVAN_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for the test files only")
add_library(corvan_test_options INTERFACE)
target_compile_options(corvan_test_options INTERFACE ${CORVAN_TEST_COMPILE_OPTIONS})
add_library(corvan::test_options ALIAS corvan_test_options)

# Test executables whose subject is concurrency; the test command also runs these under
# ThreadSanitizer and builds nothing else there.
set_property(GLOBAL PROPERTY CORVAN_THREAD_TESTS "")

# corvan_add_test(name [THREADS] [DEVICES] [ALONE] [SLOW] [LIBS lib...])
# Compiles name_test.cpp of the current folder into the object library name_test, so that
# target_compile_definitions, target_link_libraries and corvan_embed_version work on it as on
# any target. At the end of the folder the folder's tests are linked into one executable per
# kind, which keeps the link count, the disk use and the build time low; CTest still runs each
# test in a process of its own.
#   THREADS  the test's subject is concurrency: it is labelled `threads`, and the test command
#            also runs it under ThreadSanitizer.
#   DEVICES  the test opens devices: its process has the device start-up (polling thread,
#            tables, registries) and the simulated HID back end in place of hidapi.
#   SLOW     its cases take seconds each (whole captures on simulated devices, in real time):
#            CTest starts them, and the cases linked with them, first, so that a parallel run
#            does not end waiting on them.
#   ALONE    the test gets an executable of its own. A test given a version record by
#            corvan_embed_version gets one too, so that no other test sees the record.
#   LIBS     what the test uses, normally its folder's library.
# Every test has the process start-up (clocks, thread-local state) and GoogleTest.
function(corvan_add_test name)
  cmake_parse_arguments(ARG "THREADS;DEVICES;ALONE;SLOW" "" "LIBS" ${ARGN})
  set(target ${name}_test)
  add_library(${target} OBJECT ${name}_test.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} corvan::warnings GTest::gtest
                                          corvan::test_options)
  if(ARG_DEVICES)
    target_link_libraries(${target} PRIVATE corvan::devices corvan::hidsim)
  endif()
  set_target_properties(${target} PROPERTIES
    CORVAN_TEST_NAME ${name}
    CORVAN_TEST_THREADS ${ARG_THREADS}
    CORVAN_TEST_DEVICES ${ARG_DEVICES}
    CORVAN_TEST_ALONE ${ARG_ALONE}
    CORVAN_TEST_SLOW ${ARG_SLOW})
  set_property(DIRECTORY APPEND PROPERTY CORVAN_TESTS ${target})
  get_property(scheduled DIRECTORY PROPERTY CORVAN_TESTS_SCHEDULED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY CORVAN_TESTS_SCHEDULED TRUE)
    cmake_language(DEFER CALL _corvan_link_folder_tests)
  endif()
endfunction()

# Links the folder's test object libraries into executables, one per kind of process: plain,
# THREADS, DEVICES, or both; an executable of its own for each ALONE or versioned test.
function(_corvan_link_folder_tests)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  get_property(tests DIRECTORY PROPERTY CORVAN_TESTS)
  set(executables "")
  foreach(test IN LISTS tests)
    get_target_property(name ${test} CORVAN_TEST_NAME)
    get_target_property(threads ${test} CORVAN_TEST_THREADS)
    get_target_property(devices ${test} CORVAN_TEST_DEVICES)
    get_target_property(alone ${test} CORVAN_TEST_ALONE)
    get_target_property(version ${test} CORVAN_TEST_VERSION)
    get_target_property(slow ${test} CORVAN_TEST_SLOW)
    if(alone OR version)
      set(executable ${name}_test_alone)
      set(${executable}_file ${name}_test)
    else()
      set(executable ${folder})
      if(devices)
        string(APPEND executable _device)
      endif()
      if(threads)
        string(APPEND executable _thread)
      endif()
      string(APPEND executable _tests)
    endif()
    if(NOT executable IN_LIST executables)
      list(APPEND executables ${executable})
      set(${executable}_threads ${threads})
      set(${executable}_devices ${devices})
      set(${executable}_version ${version})
    endif()
    list(APPEND ${executable}_objects ${test})
    if(slow)
      set(${executable}_slow TRUE)
    endif()
  endforeach()

  foreach(executable IN LISTS executables)
    if(CMAKE_UNITY_BUILD)
      _corvan_batch_tests(${executable} ${executable}_objects)
    endif()
    add_executable(${executable})
    if(${executable}_file)
      # In a folder of its own: Ninja refuses a file that shares its path with the object
      # library's target of the same name.
      set_target_properties(${executable} PROPERTIES OUTPUT_NAME ${${executable}_file}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/alone)
    endif()
    target_link_libraries(${executable} PRIVATE ${${executable}_objects} corvan::startup)
    if(${executable}_devices)
      # The HID layer before the simulator, so that a static linker has seen its hidapi calls
      # when it reaches the simulator.
      target_link_libraries(${executable} PRIVATE
        corvan::device_startup corvan::devices corvan::hidsim)
    endif()
    target_link_libraries(${executable} PRIVATE GTest::gtest GTest::gtest_main)
    if(${executable}_version)
      _corvan_embed_version_record(${executable} ${${executable}_version})
    endif()
    if(${executable}_threads)
      set(label threads)
      set_property(GLOBAL APPEND PROPERTY CORVAN_THREAD_TESTS ${executable})
    else()
      set(label unit)
    endif()
    if(${executable}_slow)
      set(cost 10)
    else()
      set(cost 0)
    endif()
    gtest_discover_tests(${executable} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label} TIMEOUT 300 COST ${cost})
  endforeach()
endfunction()

# In a batched build (CMAKE_UNITY_BUILD), compiles the tests of one executable together, in
# batches, instead of each in its object library: a test file parses GoogleTest's headers for
# longer than it compiles its own code. A test with compile definitions or options of its own
# keeps its object library.
function(_corvan_batch_tests executable objects_var)
  set(sources "")
  set(libs "")
  set(kept "")
  # A target starts with its folder's definitions and options (the sanitizers' among them).
  get_property(folder_definitions DIRECTORY PROPERTY COMPILE_DEFINITIONS)
  get_property(folder_options DIRECTORY PROPERTY COMPILE_OPTIONS)
  foreach(test IN LISTS ${objects_var})
    get_target_property(definitions ${test} COMPILE_DEFINITIONS)
    get_target_property(options ${test} COMPILE_OPTIONS)
    if((definitions AND NOT definitions STREQUAL folder_definitions) OR
       (options AND NOT options STREQUAL folder_options))
      list(APPEND kept ${test})
      continue()
    endif()
    get_target_property(test_sources ${test} SOURCES)
    get_target_property(test_libs ${test} LINK_LIBRARIES)
    list(APPEND sources ${test_sources})
    list(APPEND libs ${test_libs})
    set_target_properties(${test} PROPERTIES EXCLUDE_FROM_ALL ON)
  endforeach()
  list(LENGTH sources count)
  if(count LESS 2)
    return()
  endif()
  list(REMOVE_DUPLICATES libs)
  add_library(${executable}_batches OBJECT ${sources})
  target_link_libraries(${executable}_batches PRIVATE ${libs})
  set(${objects_var} ${executable}_batches ${kept} PARENT_SCOPE)
endfunction()

# corvan_embed_version(target name)
# Gives a program its version record: InternalName `name`, FileVersion the project's four-part
# version. GetExeVersionInformation reads it back from the executable file. On a test
# (corvan_add_test's name_test) the record goes into the test's own executable.
function(corvan_embed_version target name)
  if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "corvan_embed_version: '${name}' is not a plain program name")
  endif()
  get_target_property(test_name ${target} CORVAN_TEST_NAME)
  if(test_name)
    set_target_properties(${target} PROPERTIES CORVAN_TEST_VERSION ${name})
  else()
    _corvan_embed_version_record(${target} ${name})
  endif()
endfunction()

function(_corvan_embed_version_record target name)
  set(version ${CMAKE_PROJECT_VERSION})
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "corvan_embed_version: the project version '${version}' needs four numbers")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.cpp)
  file(CONFIGURE OUTPUT ${source} @ONLY CONTENT
"// Written by corvan_embed_version() for @target@; the build overwrites changes.
#include \"corvanlib/platform/version_record.h\"

CORVAN_VERSION_RECORD(\"@name@\", \"@version@\");
")
  target_sources(${target} PRIVATE ${source})
  target_link_libraries(${target} PRIVATE corvan::platform)
endfunction()
