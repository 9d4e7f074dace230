# Build rules shared by every folder of the project.
include(GoogleTest)

# Warnings on the project's own code only; third-party headers come in as SYSTEM. They are
# errors where CORVAN_WERROR asks for it (the project's scripts and CI), so that a user's
# compiler with other warnings still builds.
add_library(corvan_warnings INTERFACE)
target_compile_options(corvan_warnings INTERFACE -Wall -Wextra $<$<BOOL:${CORVAN_WERROR}>:-Werror>)
add_library(corvan::warnings ALIAS corvan_warnings)

# lld links the many test executables several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" CORVAN_HAVE_LLD)
if(CORVAN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(CORVAN_SANITIZE)
  add_compile_options(-fsanitize=${CORVAN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVAN_SANITIZE})
endif()

# Tests whose subject is concurrency; the test command also runs these under ThreadSanitizer.
set_property(GLOBAL PROPERTY CORVAN_THREAD_TESTS "")

# corvan_add_test(name [THREADS] [LIBS lib...])
# Builds name_test.cpp in the current folder against the folder's libraries, the library's
# start-up unit, the simulated HID back end (in place of hidapi) and GoogleTest, and registers
# every test in it with CTest. The HID layer comes before the simulator on the link line, so
# that the static linker has seen its hidapi calls when it reaches the simulator.
function(corvan_add_test name)
  cmake_parse_arguments(ARG "THREADS" "" "LIBS" ${ARGN})
  set(target ${name}_test)
  add_executable(${target} ${name}_test.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} corvan::startup corvan::device_startup corvan::devices corvan::hidsim
                                          corvan::warnings GTest::gtest GTest::gtest_main)
  if(ARG_THREADS)
    set(label threads)
    set_property(GLOBAL APPEND PROPERTY CORVAN_THREAD_TESTS ${target})
  else()
    set(label unit)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()

# corvan_embed_version(target name)
# Gives a program its version record: InternalName `name`, FileVersion the project's four-part
# version. GetExeVersionInformation reads it back from the executable file.
function(corvan_embed_version target name)
  if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "corvan_embed_version: '${name}' is not a plain program name")
  endif()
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
