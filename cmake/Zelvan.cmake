# Build helpers shared by every folder of the tree.

# Adds the listed subfolders that exist; a folder appears once code arrives in it.
function(zelvan_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# zelvan_add_test(<name> SOURCES <files…> LIBS <targets…> [LABELS <labels…>])
# One GoogleTest executable; each of its tests becomes one CTest test.
function(zelvan_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZELVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZELVAN_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
    ZELVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# zelvan_add_bench(<name> SOURCES <files…> LIBS <targets…>)
# One Google Benchmark program, built into build/bench/ where bench/run finds it.
function(zelvan_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
