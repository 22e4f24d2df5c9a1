# Adds every direct sub-folder of DIR that has a CMakeLists.txt, and DIR itself
# when it has one, in name order.
function(twk_add_subdirectories dir)
  if(EXISTS ${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# twk_library(NAME SOURCES ... DEPS ...): a static library of one subsystem,
# with the repository's src/ folder as include root.
function(twk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# twk_unit_test(NAME SOURCES ... DEPS ...): one GoogleTest executable, its
# cases registered with CTest one by one. With TWK_TEST_SHARDS=N (CI: the
# unity build and the sanitizer pass) it is registered as N tests
# NAME.shardK instead, each a GoogleTest shard of the cases run in one
# process: under the sanitizers a process costs about 0.4 s to start and end,
# more than most cases take, and the build runs no executable to list its
# cases. A failing shard's output names its failing cases ("[  FAILED  ]").
# A shard holds a quarter of an executable's cases, so it gets the time of
# several slow cases.
set(TWK_TEST_SHARDS 0 CACHE STRING "Run each unit-test executable as this many CTest shards (0: one test per case)")
function(twk_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TWK_TEST_SHARDS GREATER 0)
    foreach(k RANGE 1 ${TWK_TEST_SHARDS})
      math(EXPR index "${k} - 1")
      add_test(NAME ${name}.shard${k} COMMAND ${name})
      set_tests_properties(${name}.shard${k} PROPERTIES LABELS unit
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${TWK_TEST_SHARDS};GTEST_SHARD_INDEX=${index}" TIMEOUT 900)
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()

# twk_fuzz_target(NAME SOURCE ... DEPS ...): a fuzz entry point
# (LLVMFuzzerTestOneInput). With g++ it is linked to a deterministic driver that
# replays the seed corpus and a fixed number of mutations, and runs as a test.
function(twk_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/driver/fuzz_driver.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set(corpus_arg "")
  if(A_CORPUS)
    set(corpus_arg ${A_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${name} --runs=20000 ${corpus_arg})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# twk_benchmark(NAME SOURCES ... DEPS ...)
function(twk_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
