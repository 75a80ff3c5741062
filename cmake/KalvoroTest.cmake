# Sanitizer settings for every test (and the programs a test starts, which
# inherit them). AddressSanitizer keeps out of the fatal signals: the program's
# own crash handling is what the tests check, and a real fault still ends the
# test. Leak reports from code outside the project are suppressed by
# cmake/lsan.supp; each entry there says why.
set(KALVORO_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23:detect_stack_use_after_return=1:check_initialization_order=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=24"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")

# kalvoro_add_test(<name> SOURCES <files...> LIBS <targets...> [XVFB] [OPENBOX] [TIMEOUT <s>])
#
# One Qt Test executable registered with CTest. Every test runs with its own
# throw-away HOME and XDG folders under the build tree, so no test can touch the
# real user's configuration. Widget tests use the offscreen platform; XVFB tests
# start their own virtual display through scripts/with-xvfb, with no window
# manager. OPENBOX runs the test on a display of its own with the openbox window
# manager, so windows have frames; with both XVFB and OPENBOX it runs both ways,
# the openbox run named <name>_openbox.
function(kalvoro_add_test name)
  cmake_parse_arguments(T "XVFB;OPENBOX" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kalvoro_options Qt6::Test kalvoro_test_support ${T_LIBS})
  set(runs)
  if(T_XVFB)
    list(APPEND runs "${name}|")
  endif()
  if(T_OPENBOX)
    if(T_XVFB)
      list(APPEND runs "${name}_openbox|--openbox")
    else()
      list(APPEND runs "${name}|--openbox")
    endif()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(KALVORO_SANITIZE)
    # Sanitized code runs slower; every report fails the test.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  if(WIN32)
    # Cross-built: CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR (Wine),
    # on the Windows platform plugin, the only one the Windows Qt has.
    _kalvoro_register_test(${name} ${name} "QT_QPA_PLATFORM=windows" ${T_TIMEOUT} ${name})
    return()
  endif()
  if(NOT runs)
    _kalvoro_register_test(${name} ${name} "QT_QPA_PLATFORM=offscreen" ${T_TIMEOUT} ${name})
  endif()
  foreach(run IN LISTS runs)
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 test_name)
    list(LENGTH run n)
    set(wm)
    if(n GREATER 1)
      list(GET run 1 wm)
    endif()
    _kalvoro_register_test(${test_name} ${name} "QT_QPA_PLATFORM=xcb" ${T_TIMEOUT}
                           ${CMAKE_SOURCE_DIR}/scripts/with-xvfb ${wm} $<TARGET_FILE:${name}>)
  endforeach()
endfunction()

function(_kalvoro_register_test test_name target platform timeout)
  add_test(NAME ${test_name} COMMAND ${ARGN})
  if(WIN32)
    # Windows finds the user's folders through the registry, not HOME; the
    # private Wine prefix keeps them apart from the real user's.
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT
      "${platform};KALVORO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KALVORO_BINARY_DIR=${CMAKE_BINARY_DIR}")
    return()
  endif()
  set(home ${CMAKE_BINARY_DIR}/test-home/${test_name})
  set(env "${platform};HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_STATE_HOME=${home}/.local/state;XDG_CACHE_HOME=${home}/.cache;KALVORO_SOURCE_DIR=${CMAKE_SOURCE_DIR};KALVORO_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(KALVORO_SANITIZE)
    list(APPEND env ${KALVORO_SANITIZER_ENV})
  endif()
  set_tests_properties(${test_name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${env}")
  file(MAKE_DIRECTORY ${home})
endfunction()
