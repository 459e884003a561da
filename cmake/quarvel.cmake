# Helpers shared by every folder's CMakeLists.txt.

# quarvel_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable, run by CTest as QUARVEL_TEST_SHARDS shards labelled `unit` and
# <labels>. Shards keep the cores busy while starting each sanitized executable only a few times
# instead of once per case. Each shard writes its results to test-results/<name>.<shard>.xml.
set(QUARVEL_TEST_SHARDS 4)
function(quarvel_test name)
  if(NOT QUARVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Generating optimised, instrumented code for the tests themselves is most of a sanitizer
  # tree's build time; the code under test keeps its -O1.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Check>:-O0>)
  math(EXPR last "${QUARVEL_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(
      ${name}.${shard}
      PROPERTIES LABELS "unit;${ARG_LABELS}"
                 ENVIRONMENT "GTEST_TOTAL_SHARDS=${QUARVEL_TEST_SHARDS};GTEST_SHARD_INDEX=${shard};GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/${name}.${shard}.xml")
  endforeach()
  # The ThreadSanitizer tree builds only what it runs.
  if("concurrency" IN_LIST ARG_LABELS)
    if(NOT TARGET quarvel_concurrency_tests)
      add_custom_target(quarvel_concurrency_tests)
    endif()
    add_dependencies(quarvel_concurrency_tests ${name})
  endif()
endfunction()

# quarvel_fuzz(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target; built only in the fuzzing tree, where the target quarvel_fuzz_targets builds
# all of them and only the libraries they link.
function(quarvel_fuzz name)
  if(NOT QUARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET quarvel_fuzz_targets)
    add_custom_target(quarvel_fuzz_targets)
  endif()
  add_dependencies(quarvel_fuzz_targets ${name})
endfunction()

# quarvel_embed(<target> <namespace> <variable> <file>)
# Embeds a text file into <target> as `std::string_view <namespace>::<variable>`.
function(quarvel_embed target ns var file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${var}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DNS=${ns} -DVAR=${var}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# quarvel_layer(<target> <folder> [DEPS <targets...>])
# Records that <folder> (relative to the source root) holds <target>, which links <targets>. The
# `layering` test fails when a file of <folder> includes a header of a folder that <target> does
# not reach through these links.
function(quarvel_layer target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QUARVEL_LIBRARIES ${target})
  set_property(GLOBAL PROPERTY QUARVEL_LAYER_FOLDER_${target} ${folder})
  set_property(GLOBAL PROPERTY QUARVEL_LAYER_DEPS_${target} ${ARG_DEPS})
endfunction()

# quarvel_agent_library(<name> [PROVIDER] [DEPS <libraries...>] [LIBS <targets...>]
#                       [TEST_LABELS <labels...>])
# The folder's library quarvel_agent_<name>, built from its *.cpp but main.cpp. DEPS names the
# project's libraries it may use (support, snmp, mib, or an agent folder such as framework),
# all below it; LIBS adds outside targets. A PROVIDER library serves managed objects: it uses
# nothing above the framework, and the executable links it for the assembly to register (the
# folders are listed in QUARVEL_AGENT_PROVIDERS). The folder's tests/*_test.cpp become
# quarvel_agent_<name>_tests, labelled `unit` and <labels>, and its tests/*_concurrency_test.cpp
# quarvel_agent_<name>_concurrency_tests, labelled `concurrency` (run under ThreadSanitizer).
function(quarvel_agent_library name)
  cmake_parse_arguments(ARG "PROVIDER" "" "DEPS;LIBS;TEST_LABELS" ${ARGN})
  set(target quarvel_agent_${name})
  if(ARG_PROVIDER)
    foreach(dep ${ARG_DEPS})
      if(NOT dep MATCHES "^(support|snmp|mib|core|config|platform|runtime|table|registry|refresh|rows|framework)$")
        message(FATAL_ERROR "provider ${name} may not use ${dep}: providers sit below ${dep}")
      endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY QUARVEL_AGENT_PROVIDERS ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set(deps)
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^(support|snmp|mib)$")
      list(APPEND deps quarvel_${dep})
    else()
      list(APPEND deps quarvel_agent_${dep})
    endif()
  endforeach()
  target_link_libraries(${target} PUBLIC ${deps} ${ARG_LIBS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  quarvel_layer(${target} ${folder} DEPS ${deps})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  set(concurrency_tests ${tests})
  list(FILTER tests EXCLUDE REGEX "_concurrency_test\\.cpp$")
  list(FILTER concurrency_tests INCLUDE REGEX "_concurrency_test\\.cpp$")
  if(tests)
    quarvel_test(${target}_tests SOURCES ${tests} LIBS ${target} LABELS ${ARG_TEST_LABELS})
  endif()
  if(concurrency_tests)
    quarvel_test(${target}_concurrency_tests SOURCES ${concurrency_tests} LIBS ${target}
                 LABELS concurrency)
  endif()
endfunction()

# quarvel_layering_test()
# Writes the recorded layers, one line per library (its folder, then the folders of the libraries
# it links), and adds the `layering` test that checks every include against them.
function(quarvel_layering_test)
  if(NOT QUARVEL_TESTS)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY QUARVEL_LIBRARIES)
  set(lines)
  foreach(library ${libraries})
    get_property(folder GLOBAL PROPERTY QUARVEL_LAYER_FOLDER_${library})
    get_property(deps GLOBAL PROPERTY QUARVEL_LAYER_DEPS_${library})
    set(line ${folder})
    foreach(dep ${deps})
      get_property(dep_folder GLOBAL PROPERTY QUARVEL_LAYER_FOLDER_${dep})
      string(APPEND line " ${dep_folder}")
    endforeach()
    string(APPEND lines "${line}\n")
  endforeach()
  set(layers ${CMAKE_BINARY_DIR}/layers.txt)
  file(WRITE ${layers} ${lines})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME layering
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/check_layers.py
                   ${PROJECT_SOURCE_DIR} ${layers})
  set_tests_properties(layering PROPERTIES LABELS unit)
endfunction()

# quarvel_use_fast_linker()
# Links every target with lld when the compiler can use it: it links the large sanitizer and
# fuzzing executables about three times faster than the default linker.
function(quarvel_use_fast_linker)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QUARVEL_LINKER_LLD)
  if(QUARVEL_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endfunction()
