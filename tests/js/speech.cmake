find_program(VOREL_NODE node)
if(VOREL_NODE)
  add_test(NAME desktop_bridge_js
    COMMAND ${VOREL_NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/js/desktop_bridge.test.mjs)
  set_tests_properties(desktop_bridge_js PROPERTIES LABELS js TIMEOUT 60)
endif()
