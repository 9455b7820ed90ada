#pragma once
// A host process whose users' locale writes numbers with a decimal comma: printf, strtod and their
// kin then write and read "0,5", while every text the plug-in writes and reads keeps its point.

namespace vesk::test {

/// German's locale for the whole process while it lives (built with localedef into a private
/// folder when the system has none installed), and the C locale again at its end; active() is
/// false where neither can be had (the test then has nothing to check).
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  char folder_[64] = {};  // the private locale folder, when one was built
};

}  // namespace vesk::test
