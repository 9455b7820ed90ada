# Script mode: writes OUTPUT, a C++ file defining SYMBOL as a std::string_view over INPUT's bytes.
file(READ ${INPUT} hex HEX)
file(SIZE ${INPUT} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${SYMBOL}")
if(qualified)
  set(ns ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(open "namespace ${ns} {")
  set(close "}")
else()
  set(name ${SYMBOL})
  set(open "")
  set(close "")
endif()
file(WRITE ${OUTPUT}
"// Generated from a data file of the project; do not edit.
#include <string_view>
namespace {
const char data[] = {
${bytes}'\\0'};
}
${open}
extern const std::string_view ${name};
const std::string_view ${name}{data, ${size}};
${close}
")
