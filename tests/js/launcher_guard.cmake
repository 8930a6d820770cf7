find_program(VOREL_NODE node)
if(VOREL_NODE)
  add_test(NAME launcher_guard_js
    COMMAND ${VOREL_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/js/launcher_guard.test.mjs)
  set_tests_properties(launcher_guard_js PROPERTIES LABELS js TIMEOUT 60)
endif()
