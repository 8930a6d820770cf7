vorel_unit_test(url_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/url_test.cpp
  LIBS vorel_url nlohmann_json::nlohmann_json)
