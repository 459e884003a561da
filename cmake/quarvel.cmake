# Helpers shared by every folder's CMakeLists.txt.

# quarvel_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <label>])
# One GoogleTest executable whose cases CTest discovers one by one, labelled `unit` or <label>.
function(quarvel_test name)
  if(QUARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # One label per executable: the discovered tests' properties are written out unquoted, so a
  # list of labels would not survive.
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}"
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# quarvel_fuzz(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target; built only in the fuzzing tree.
function(quarvel_fuzz name)
  if(NOT QUARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QUARVEL_FUZZ_TARGETS ${name})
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
