# One static library per source directory; every .cpp below it is part of it.
function(lumafen_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A directory that has only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Every tests/<dir>/*_test.cpp becomes its own test program, so one unfinished
# test file never stops the others from building. <dir> may be nested, such as
# session/store; its targets are named with underscores for the slashes.
function(lumafen_tests dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" prefix ${dir})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/support/*.cpp)
  # A directory's helpers are compiled once and their objects go into each of
  # its programs, rather than compiled again for every program.
  if(helpers)
    add_library(${prefix}_support OBJECT ${helpers})
    target_link_libraries(${prefix}_support PUBLIC ${ARG_DEPS} testlib GTest::gtest GTest::gmock)
    target_include_directories(${prefix}_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${prefix}_support PUBLIC
      LUMAFEN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      LUMAFEN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${src})
    if(helpers)
      target_link_libraries(${target} PRIVATE ${prefix}_support)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} testlib GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE
      LUMAFEN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      LUMAFEN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${dir})
  endforeach()
endfunction()
