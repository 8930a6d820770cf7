# Every page-script test file tests/js/NAME.test.mjs runs under `node --test` as NAME_js.
file(GLOB vorel_js_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/js/*.test.mjs)
foreach(f IN LISTS vorel_js_tests)
  get_filename_component(stem ${f} NAME)
  string(REPLACE ".test.mjs" "" stem ${stem})
  add_test(NAME ${stem}_js COMMAND ${VOREL_NODE} --test ${f})
  set_tests_properties(${stem}_js PROPERTIES LABELS js TIMEOUT 60
    ENVIRONMENT "VOREL_EMBEDDED_RESOURCE_DIR=${VOREL_EMBEDDED_RESOURCE_DIR}")
endforeach()
