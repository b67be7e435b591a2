# The libFuzzer build (-DKX_FUZZ=ON, clang only). Every library is compiled
# with the fuzzer's coverage hooks and the sanitizers, so a fuzz target is
# guided by, and checks, the code it drives and not only its own harness.
# Only the fuzz targets link libFuzzer itself; anything else built in such a
# tree runs as a plain sanitizer build.
#
# kx_fuzz_target(<name> SOURCES <files> [LIBRARIES <targets>] SEEDS <dir> [RUNS <n>])
# adds the program and a ctest (label "fuzz") that runs it over its seeds and
# then for <n> further inputs in total (default 2000).
if(KX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KX_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # Undefined behaviour stops the run, so that the fuzzer reports it as a
  # crash with the input that caused it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz)
endif()

function(kx_fuzz_target name)
  if(NOT KX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SEEDS;RUNS" "SOURCES;LIBRARIES")
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  add_dependencies(fuzz ${name})
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run_fuzz.sh $<TARGET_FILE:${name}> ${ARG_SEEDS} ${ARG_RUNS}
                   ${CMAKE_BINARY_DIR}/fuzz/${name})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
