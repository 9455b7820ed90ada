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

// The locale under `folder` (LOCPATH), when it is there.
bool locale_from(const char* folder) {
  ::setenv("LOCPATH", folder, 1);
  if (std::setlocale(LC_ALL, kName) != nullptr) return true;
  ::unsetenv("LOCPATH");
  return false;
}

bool comma_in_force() {
  const std::lconv* c = std::localeconv();
  return c != nullptr && std::strcmp(c->decimal_point, ",") == 0;
}

}  // namespace

CommaLocale::CommaLocale() {
  // The system's locale, else the one the build made, else one made here (localedef, about a second).
  if (std::setlocale(LC_ALL, kName) == nullptr) {
    locpath_ = locale_from(VESK_TEST_LOCALE_DIR);
    if (!locpath_) {
      std::strcpy(folder_, "/tmp/vesk-locale-XXXXXX");
      if (::mkdtemp(folder_) == nullptr) {
        folder_[0] = '\0';
        return;
      }
      const std::string build = std::string("localedef -i de_DE -f UTF-8 ") + folder_ + "/" + kName + " >/dev/null 2>&1";
      if (std::system(build.c_str()) != 0) return;
      locpath_ = locale_from(folder_);
      if (!locpath_) return;
    }
  }
  active_ = comma_in_force();
}

CommaLocale::~CommaLocale() {
  std::setlocale(LC_ALL, "C");
  if (locpath_) ::unsetenv("LOCPATH");
  if (folder_[0] != '\0') {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace vesk::test
