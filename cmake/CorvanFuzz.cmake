# The fuzz build (CORVAN_BUILD_FUZZ, clang only): every object of the tree is instrumented for
# libFuzzer's coverage and built with AddressSanitizer and UBSan; only the targets in fuzz/
# link libFuzzer's driver, so the rest of the tree still builds and links as usual.
if(NOT CORVAN_BUILD_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "CORVAN_BUILD_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
if(CORVAN_SANITIZE)
  message(FATAL_ERROR "CORVAN_BUILD_FUZZ brings its own sanitizers; leave CORVAN_SANITIZE empty")
endif()
if(NOT CORVAN_BUILD_TESTS)
  message(FATAL_ERROR "CORVAN_BUILD_FUZZ needs CORVAN_BUILD_TESTS: the targets drive the "
                      "simulated devices and test peers")
endif()
# The solver libraries' header code goes without coverage (fuzz_coverage_ignore.txt).
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=all
                    -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/fuzz_coverage_ignore.txt)
add_link_options(-fsanitize=address,undefined)
