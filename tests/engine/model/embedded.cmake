# Tests of the product's own manual model, carried in the library.
target_sources(engine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/embedded_manual_model_test.cpp)
