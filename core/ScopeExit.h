// Runs a cleanup when the enclosing scope ends, by return or by exception: for state borrowed from
// a caller that must be put back on every path.
#pragma once

#include <utility>

namespace Meshvane {

template <class Cleanup>
class ScopeExit {
 public:
  explicit ScopeExit(Cleanup cleanup) : _cleanup(std::move(cleanup)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  // The cleanup must not throw: it may run while an exception unwinds.
  ~ScopeExit() {
    if (_armed) _cleanup();
  }
  // Runs the cleanup now instead of at the end of the scope.
  void RunNow() {
    if (_armed) {
      _armed = false;
      _cleanup();
    }
  }

 private:
  Cleanup _cleanup;
  bool _armed = true;
};

}  // namespace Meshvane
