// The interrupting signals at their default action for a child program,
// whatever the test runner inherited: a signal ignored at start stays ignored
// in every program the test starts.
#pragma once

#include <array>
#include <csignal>
#include <vector>

namespace qdm_test {

class DefaultInterrupts {
 public:
  DefaultInterrupts() {
    for (const int signal : SIGNALS) previous_.push_back(std::signal(signal, SIG_DFL));
  }
  ~DefaultInterrupts() {
    for (size_t i = 0; i < SIGNALS.size(); ++i) std::signal(SIGNALS[i], previous_[i]);
  }
  DefaultInterrupts(const DefaultInterrupts&) = delete;
  DefaultInterrupts& operator=(const DefaultInterrupts&) = delete;

#if defined(SIGHUP)
  static constexpr std::array<int, 3> SIGNALS{SIGINT, SIGTERM, SIGHUP};
#else
  static constexpr std::array<int, 2> SIGNALS{SIGINT, SIGTERM};
#endif

 private:
  std::vector<void (*)(int)> previous_;
};

}  // namespace qdm_test
