# tm_add_module(<target> FOLDER <folder> FILE <name> SOURCES ... [LIBS ...])
# Builds a module of the object runtime as build/bin/<folder>/lib<name>.so, exporting only
# its entry points, so the runtime code linked into several modules never interposes.
function(tm_add_module target)
  cmake_parse_arguments(M "" "FOLDER;FILE" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${M_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${TM_BIN_DIR}/${M_FOLDER}
    PREFIX "lib")
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/module-exports.map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/module-exports.map)
endfunction()

# tm_add_test(<name> SOURCES ... [LIBS ...] [DEPENDS targets...])
# One GoogleTest binary, one ctest entry, each with its own settings home and data folder.
function(tm_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tm_test_support ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${TM_BIN_DIR}
    ENVIRONMENT "TALLOWMERE_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CONFIG_HOME=${home}/xdg;TM_TEST_HOME=${home};TM_BIN_DIR=${TM_BIN_DIR};TM_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600)
endfunction()

# tm_add_bench(<name> SOURCES ... [LIBS ...])
function(tm_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TM_BIN_DIR}/bench)
endfunction()
