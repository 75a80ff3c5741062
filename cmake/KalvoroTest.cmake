# Sanitizer settings for every test (and the programs a test starts, which
# inherit them). AddressSanitizer keeps out of the fatal signals: the program's
# own crash handling is what the tests check, and a real fault still ends the
# test. Leak reports from code outside the project are suppressed by
# cmake/lsan.supp; each entry there says why.
set(KALVORO_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23:detect_stack_use_after_return=1:check_initialization_order=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=24"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")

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
  set(env "${platform};HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_STATE_HOME=${home}/.local/state;XDG_CACHE_HOME=${home}/.cache;KALVORO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KALVORO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(KALVORO_SANITIZE)
    # Sanitized code runs slower; every report fails the test.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    list(APPEND env ${KALVORO_SANITIZER_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  file(MAKE_DIRECTORY ${home})
endfunction()
