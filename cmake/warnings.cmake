# Strict warnings for the project's own targets only.
function(vesk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpedantic)
  # Attributes on a lambda go after its introducer, the one place both compilers take them; clang
  # calls that place a C++23 extension.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wno-c++23-lambda-attributes)
    # GCC's own warning names in the pragmas that quiet GCC's false positives around intrinsics.
    target_compile_options(${target} PRIVATE -Wno-unknown-warning-option)
  endif()
endfunction()
