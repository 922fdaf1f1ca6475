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

# zelvan_add_plugin(): one image-format plug-in. Defined with the plug-in SDK, which installs
# the same file for plug-ins built outside this tree.
include(${CMAKE_CURRENT_LIST_DIR}/../plugins/framework/ZelvanPlugin.cmake)

# zelvan_install_package(<Package> VERSION <x.y.z> COMPONENT <component> PKG_CONFIG <name.pc.in>)
# What find_package(<Package>) and pkg-config need, for targets installed into the export set
# <Package>Targets: the targets under the Zelvan:: namespace, <Package>Config.cmake made from
# <Package>Config.cmake.in beside the calling CMakeLists.txt, a version file (any version of the
# same major number matches), and the pkg-config file. The pkg-config file finds the installed
# tree from its own place (prefix=${pcfiledir}/@ZELVAN_PC_TO_PREFIX@), so any --prefix works;
# @ZELVAN_PACKAGE_VERSION@ is VERSION.
function(zelvan_install_package package)
  cmake_parse_arguments(ARG "" "VERSION;COMPONENT;PKG_CONFIG" "" ${ARGN})
  include(GNUInstallDirs)
  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(EXPORT ${package}Targets NAMESPACE Zelvan:: DESTINATION ${cmake_dir} COMPONENT ${ARG_COMPONENT})
  configure_package_config_file(${package}Config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake
    INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake
    VERSION ${ARG_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake
    DESTINATION ${cmake_dir} COMPONENT ${ARG_COMPONENT})

  file(RELATIVE_PATH ZELVAN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  set(ZELVAN_PACKAGE_VERSION ${ARG_VERSION})
  get_filename_component(pc_file ${ARG_PKG_CONFIG} NAME_WLE)
  configure_file(${ARG_PKG_CONFIG} ${CMAKE_CURRENT_BINARY_DIR}/${pc_file} @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ${ARG_COMPONENT})
endfunction()

# zelvan_add_fuzz_target(<name> SOURCE <fuzzer.cpp> CORE <library targets…> [LINK <items…>]
#                        SEEDS <folders or files…> [QUIET] [MALLOC_LIMIT_MB <n>])
# A libFuzzer target over the code of the CORE libraries, built in the fuzz build only (preset
# "fuzz": clang, every library instrumented for coverage, ASan and UBSan), with two tests: one
# runs it for ZELVAN_FUZZ_SECONDS over its seeds (folders, and files gathered into a seed folder
# of its own), the other replays the inputs it once failed on, kept in fuzz-regressions/<name>/
# beside the fuzzer's source. Seed folders that do not exist (a clone without ../shared) are left
# out. QUIET drops what the code under test writes on stderr (its log lines) during the run;
# libFuzzer's own output and a crash report still show. MALLOC_LIMIT_MB lets one allocation be
# larger than the 2048 MB memory limit (which still holds for what is actually used), for a
# library that reserves what a header declares before finding that the input ends. A longer run:
# see the README.
function(zelvan_add_fuzz_target name)
  cmake_parse_arguments(ARG "QUIET" "SOURCE;MALLOC_LIMIT_MB" "CORE;LINK;SEEDS" ${ARGN})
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

  set(quiet)
  if(ARG_QUIET)
    set(quiet -close_fd_mask=2)
  endif()
  # A single allocation above the memory limit counts as a failure unless a target allows more.
  set(malloc_limit)
  if(ARG_MALLOC_LIMIT_MB)
    set(malloc_limit -malloc_limit_mb=${ARG_MALLOC_LIMIT_MB})
  endif()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}_short
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=${ZELVAN_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
            ${malloc_limit} ${quiet} ${corpus} ${seeds})
  set_tests_properties(${name}_short PROPERTIES LABELS "fuzz")

  file(GLOB regressions ${CMAKE_CURRENT_SOURCE_DIR}/fuzz-regressions/${name}/*)
  if(regressions)
    add_test(NAME ${name}_regressions COMMAND $<TARGET_FILE:${name}> ${malloc_limit} ${regressions})
    set_tests_properties(${name}_regressions PROPERTIES LABELS "fuzz")
  endif()
endfunction()

# zelvan_private_cxx_runtime(<target>…)
# Links the C++ runtime (libstdc++, libgcc) into each target, keeps it private to it, and
# leaves out every section nothing refers to (most of the runtime). A one-pixel conversion is
# mostly process start: loading and relocating the shared C++ runtime was half of it, and every
# page of code or data the loader touches is a page fault. imagehost, the toolbox library and
# the plug-ins talk through C-style interfaces (plain data, handles and callbacks; no exception
# crosses them), so each may carry its own copy. Sanitizer and fuzz builds keep the shared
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
      # __cxa_pure_virtual is asked for by name: every vtable of an abstract class refers to it
      # weakly, which takes nothing from an archive, so each reference stayed for the loader
      # to look up (and miss) at every start.
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                          -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a -Wl,--gc-sections
                          -Wl,--undefined=__cxa_pure_virtual)
      # A library's calls of its own functions (and the template code it instantiates) bind
      # inside it when linked, instead of through a symbol lookup at every start. Data keeps
      # default binding: an executable may hold a copy of it.
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
      endif()
      if(ZELVAN_LINKER_PACKS_RELOCATIONS)
        target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
      endif()
    endif()
  endforeach()
endfunction()
