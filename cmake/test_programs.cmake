# Compile settings of the test programs: included by tests/ and by the judge-only build (its host tests).
# The test programs' own code is set-up and assertions; what they measure is in the areas' libraries,
# optimised as configured. -Og compiles them in about half the time -O1 takes (the large test bodies of
# JSON literals and assertions dominate the optimiser's time), runs the tests as fast as -O1 does
# (unlike -O0, which doubles ctest's time: the headers' inline code stays uninlined) and keeps every
# floating-point result (no contraction, no fast maths).
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  add_compile_options(-Og)
endif()

# Test files compile in batches (unity builds): the headers they share and the inline code of
# GoogleTest and JSON they all instantiate are then compiled once a batch instead of once a file,
# which more than halves the tests' compile time. VESK_UNITY_TESTS=OFF compiles file by file.
option(VESK_UNITY_TESTS "Compile the test files in batches" ON)
if(VESK_UNITY_TESTS)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()
