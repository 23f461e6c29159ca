// A host thread in a rounding mode of its own: each call into the plug-in is
// made in that mode, and the mode is checked afterwards, as a host would find
// it. The test's own arithmetic runs in round-to-nearest between the calls.
#pragma once

#include <cfenv>

namespace testing_host {

class HostRounding {
 public:
  explicit HostRounding(int mode) : mode_(mode) {}
  template <typename Call>
  void operator()(Call&& call) {
    std::fesetround(mode_);
    call();
    if (std::fegetround() != mode_) ++lost_;
    std::fesetround(FE_TONEAREST);
  }
  // Calls after which the thread was no longer in its mode.
  int lost() const { return lost_; }

 private:
  int mode_;
  int lost_ = 0;
};

}  // namespace testing_host
