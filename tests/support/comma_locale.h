#pragma once
// A host process whose users' locale writes numbers with a decimal comma: printf, strtod and their
// kin then write and read "0,5", while every text the plug-in writes and reads keeps its point.

namespace vesk::test {

/// German's locale for the whole process while it lives (when the system has none installed, the
/// one the build made, else one built with localedef into a private folder), and the C locale
/// again at its end; active() is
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
  bool locpath_ = false;  // LOCPATH names a folder of ours
  char folder_[64] = {};  // the private locale folder, when one was built
};

}  // namespace vesk::test
