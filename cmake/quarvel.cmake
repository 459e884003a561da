# Helpers shared by every folder's CMakeLists.txt.

# quarvel_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable whose cases CTest discovers one by one, labelled `unit` and <labels>.
function(quarvel_test name)
  if(NOT QUARVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Parameter values stay out of test names: they hold addresses and could hold secrets.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Labels are set once the discovered tests are known: a list given to gtest_discover_tests as
  # PROPERTIES reaches CTest split, and every label but the first is lost.
  set(labels unit ${ARG_LABELS})
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
       "foreach(test IN LISTS ${name}_TESTS)\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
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

# quarvel_agent_folder(<name>)
# Adds the folder's sources (all *.cpp but main.cpp) to quarvel_agent, its tests/*_test.cpp to
# quarvel_agent_<name>_tests, and its tests/*_concurrency_test.cpp to
# quarvel_agent_<name>_concurrency_tests, labelled `concurrency` (run under ThreadSanitizer).
function(quarvel_agent_folder name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  target_sources(quarvel_agent PRIVATE ${sources})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  set(concurrency_tests ${tests})
  list(FILTER tests EXCLUDE REGEX "_concurrency_test\\.cpp$")
  list(FILTER concurrency_tests INCLUDE REGEX "_concurrency_test\\.cpp$")
  if(tests)
    quarvel_test(quarvel_agent_${name}_tests SOURCES ${tests} LIBS quarvel_agent)
  endif()
  if(concurrency_tests)
    quarvel_test(quarvel_agent_${name}_concurrency_tests SOURCES ${concurrency_tests}
                 LIBS quarvel_agent LABELS concurrency)
  endif()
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
