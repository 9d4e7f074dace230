# Build rules shared by every folder of the project.
include(GoogleTest)

# Warnings are errors on the project's own code only; third-party headers come in as SYSTEM.
add_library(corvan_warnings INTERFACE)
target_compile_options(corvan_warnings INTERFACE -Wall -Wextra -Werror)
add_library(corvan::warnings ALIAS corvan_warnings)

if(CORVAN_SANITIZE)
  add_compile_options(-fsanitize=${CORVAN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVAN_SANITIZE})
endif()

# Tests whose subject is concurrency; the test command also runs these under ThreadSanitizer.
set_property(GLOBAL PROPERTY CORVAN_THREAD_TESTS "")

# corvan_add_test(name [THREADS] [LIBS lib...])
# Builds name_test.cpp in the current folder against the folder's libraries, the library's
# start-up unit and GoogleTest, and registers every test in it with CTest.
function(corvan_add_test name)
  cmake_parse_arguments(ARG "THREADS" "" "LIBS" ${ARGN})
  set(target ${name}_test)
  add_executable(${target} ${name}_test.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} corvan::startup corvan::warnings
                                          GTest::gtest GTest::gtest_main)
  if(ARG_THREADS)
    set(label threads)
    set_property(GLOBAL APPEND PROPERTY CORVAN_THREAD_TESTS ${target})
  else()
    set(label unit)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()
