# Installs the build's photonarch_console into PREFIX and runs the installed program with the
# simulator preloaded (LIBHIDSIM) against SCENE: once with "/exit", once through the prompt.
# Called by CTest with -D BUILD_DIR= PREFIX= LIBHIDSIM= SCENE= VERSION_DIGITS=.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component photonarch_console
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
set(program "${PREFIX}/bin/photonarch_console")
if(NOT EXISTS "${program}")
  message(FATAL_ERROR "not installed: ${program}")
endif()

set(ENV{LD_PRELOAD} "${LIBHIDSIM}")
set(ENV{HIDSIM_SCENE} "${SCENE}")
set(ENV{ASAN_OPTIONS} "verify_asan_link_order=0:detect_leaks=0")
set(banner "Version:  photonarch_console  ${VERSION_DIGITS}\n")

execute_process(COMMAND "${program}" /exit RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out STREQUAL banner OR err MATCHES "hidsim")
  message(FATAL_ERROR "/exit gave ${result} and:\n${out}\n${err}")
endif()

file(WRITE "${PREFIX}/input.txt" "imu\nquit\n")
execute_process(COMMAND "${program}" INPUT_FILE "${PREFIX}/input.txt" RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
# The report threads' own messages may come between the console's lines.
string(FIND "${out}" "\tPX-1001\n" listed)
string(FIND "${out}" "\npx> " prompted)
string(FIND "${out}" "imu: 1\n" answered)
# In strict mode the simulator reports overlapping calls and handles left open on stderr.
if(NOT result EQUAL 0 OR listed EQUAL -1 OR prompted EQUAL -1 OR answered LESS prompted OR
   err MATCHES "hidsim")
  message(FATAL_ERROR "the prompt run gave ${result} and:\n${out}\n${err}")
endif()
message(STATUS "installed photonarch_console ran against the scene")
