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
    ZELVAN_TESTDATA_DIR="${ZELVAN_TESTDATA_DIR}"
    ZELVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ZELVAN_FUZZ)
    # The fuzz build makes and runs the fuzz targets only; the test stays defined for the
    # folders that refer to it.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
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

# zelvan_add_plugin(<name> SOURCES <files…> RESOURCES <resource text> EXTENSIONS <ext…>
#                   [OUTPUT_DIRECTORY <dir>])
# One image-format plug-in: a shared library <name>.so exporting only the host entry points,
# with the resource text compiled in, and <name>.extensions (one file extension a line) beside
# it for the host, with a copy of the resource text (<name>.rsrc). Plug-ins land in
# build/plugins/ unless OUTPUT_DIRECTORY says otherwise.
function(zelvan_add_plugin name)
  cmake_parse_arguments(ARG "" "RESOURCES;OUTPUT_DIRECTORY" "SOURCES;EXTENSIONS" ${ARGN})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugins)
  endif()
  get_filename_component(resources ${ARG_RESOURCES} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${resources})
  file(READ ${resources} ZELVAN_RESOURCE_TEXT)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cpp)
  configure_file(${ZELVAN_PLUGIN_FRAMEWORK_DIR}/PluginResources.cpp.in ${generated} @ONLY)
  add_library(${name} SHARED ${ARG_SOURCES} ${ZELVAN_PLUGIN_FRAMEWORK_DIR}/PluginEntry.cpp ${generated})
  target_link_libraries(${name} PRIVATE plugin_framework)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${ZELVAN_PLUGIN_FRAMEWORK_DIR}/exports.map -Wl,-Bsymbolic -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    LINK_DEPENDS ${ZELVAN_PLUGIN_FRAMEWORK_DIR}/exports.map)
  list(JOIN ARG_EXTENSIONS "\n" extensions)
  file(WRITE ${ARG_OUTPUT_DIRECTORY}/${name}.extensions "${extensions}\n")
  # The resource text beside the library too, so a host can list the scripting terminology
  # without loading the plug-in.
  configure_file(${resources} ${ARG_OUTPUT_DIRECTORY}/${name}.rsrc COPYONLY)
endfunction()

# zelvan_add_fuzz_target(<name> SOURCE <fuzzer.cpp> CORE <library targets…> [LINK <items…>]
#                        SEEDS <folders or files…>)
# A libFuzzer target over the code of the CORE libraries, built in the fuzz build only (preset
# "fuzz": clang, every library instrumented for coverage, ASan and UBSan), with two tests: one
# runs it for ZELVAN_FUZZ_SECONDS over its seeds (folders, and files gathered into a seed folder
# of its own), the other replays the inputs it once failed on, kept in fuzz-regressions/<name>/
# beside the fuzzer's source. Seed folders that do not exist (a clone without ../shared) are left
# out. A longer run: see the README.
function(zelvan_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE" "CORE;LINK;SEEDS" ${ARGN})
  if(NOT ZELVAN_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_CORE} ${ARG_LINK})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})

  set(seed_files_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds)
  file(REMOVE_RECURSE ${seed_files_dir})
  set(seeds ${seed_files_dir})
  foreach(seed IN LISTS ARG_SEEDS)
    if(IS_DIRECTORY ${seed})
      list(APPEND seeds ${seed})
    elseif(EXISTS ${seed})
      file(COPY ${seed} DESTINATION ${seed_files_dir})
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${seed_files_dir})

  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}_short
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=${ZELVAN_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
            ${corpus} ${seeds})
  set_tests_properties(${name}_short PROPERTIES LABELS "fuzz")

  file(GLOB regressions ${CMAKE_CURRENT_SOURCE_DIR}/fuzz-regressions/${name}/*)
  if(regressions)
    add_test(NAME ${name}_regressions COMMAND $<TARGET_FILE:${name}> ${regressions})
    set_tests_properties(${name}_regressions PROPERTIES LABELS "fuzz")
  endif()
endfunction()

# zelvan_private_cxx_runtime(<target>…)
# Links the C++ runtime (libstdc++, libgcc) into each target and keeps it private to it. A
# one-pixel conversion is mostly process start, and loading and relocating the shared C++
# runtime was half of it; imagehost, the toolbox library and the plug-ins talk through C-style
# interfaces only (no exception, stream or allocation crosses them with a C++ meaning), so each
# may carry its own copy. Sanitizer and fuzz builds keep the shared
# runtime, which their interceptors expect.
function(zelvan_private_cxx_runtime)
  if(ZELVAN_SANITIZE OR ZELVAN_FUZZ OR NOT ZELVAN_PRIVATE_CXX_RUNTIME)
    return()
  endif()
  # Packed relative relocations: the loader reads a few hundred bytes instead of tens of KiB.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ZELVAN_LINKER_PACKS_RELOCATIONS)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                          -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a)
      if(ZELVAN_LINKER_PACKS_RELOCATIONS)
        target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
      endif()
    endif()
  endforeach()
endfunction()
