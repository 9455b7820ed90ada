#include "comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace vesk::test {
namespace {

constexpr const char* kName = "de_DE.UTF-8";

bool comma_in_force() {
  const std::lconv* c = std::localeconv();
  return c != nullptr && std::strcmp(c->decimal_point, ",") == 0;
}

}  // namespace

CommaLocale::CommaLocale() {
  if (std::setlocale(LC_ALL, kName) == nullptr) {
    std::strcpy(folder_, "/tmp/vesk-locale-XXXXXX");
    if (::mkdtemp(folder_) == nullptr) {
      folder_[0] = '\0';
      return;
    }
    const std::string build = std::string("localedef -i de_DE -f UTF-8 ") + folder_ + "/" + kName + " >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return;
    ::setenv("LOCPATH", folder_, 1);
    if (std::setlocale(LC_ALL, kName) == nullptr) return;
  }
  active_ = comma_in_force();
}

CommaLocale::~CommaLocale() {
  std::setlocale(LC_ALL, "C");
  if (folder_[0] != '\0') {
    ::unsetenv("LOCPATH");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace vesk::test
