#pragma once
// A model's trim: the given white-space characters (UTF-8 texts) cut from both ends of a text, as
// often as one of them starts or ends it. Each model states which characters its rule counts.

#include <string>
#include <vector>

namespace vesk::test {

inline std::string trim_any(std::string s, const std::vector<std::string>& white) {
  for (bool cut = true; cut;) {
    cut = false;
    for (const std::string& w : white) {
      if (s.starts_with(w)) s.erase(0, w.size()), cut = true;
      if (s.ends_with(w)) s.resize(s.size() - w.size()), cut = true;
    }
  }
  return s;
}

}  // namespace vesk::test
