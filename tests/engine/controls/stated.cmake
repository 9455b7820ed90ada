# Tests of the stated quantities, their readers and the stated-value controls.
target_sources(engine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stated_controls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stated_quantities_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stated_readers_test.cpp
)
