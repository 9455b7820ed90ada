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

# clang takes libstdc++ 12's std::stable_sort for a use of its deprecated std::get_temporary_buffer
# (the header quiets that with a pragma only GCC honours), so every stable sort would warn there. The
# GCC build keeps the warning, so a deprecated call of our own is still reported.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <version>
#if !defined(__GLIBCXX__) || _GLIBCXX_RELEASE != 12
#error not libstdc++ 12
#endif
int main() { return 0; }" VESK_CLANG_ON_LIBSTDCXX_12)
  if(VESK_CLANG_ON_LIBSTDCXX_12)
    add_compile_options(-Wno-deprecated-declarations)
  endif()
endif()
