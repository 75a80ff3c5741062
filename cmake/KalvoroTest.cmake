# kalvoro_add_test(<name> SOURCES <files...> LIBS <targets...> [XVFB] [TIMEOUT <s>])
#
# One Qt Test executable registered with CTest. Every test runs with its own
# throw-away HOME and XDG folders under the build tree, so no test can touch the
# real user's configuration. Widget tests use the offscreen platform; XVFB tests
# start their own virtual display through scripts/with-xvfb.
function(kalvoro_add_test name)
  cmake_parse_arguments(T "XVFB" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kalvoro_options Qt6::Test ${T_LIBS})
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  if(T_XVFB)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-xvfb $<TARGET_FILE:${name}>)
    set(platform "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(platform "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${platform};HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_STATE_HOME=${home}/.local/state;XDG_CACHE_HOME=${home}/.cache;KALVORO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KALVORO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  file(MAKE_DIRECTORY ${home})
endfunction()
