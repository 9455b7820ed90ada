# The stated-value controls and the stated quantities they read.
target_sources(vesk_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stated_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stated_quantities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stated_readers.cpp
)
