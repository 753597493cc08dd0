// Progress of an operation that another operation runs on its own stack (the merge's cull and
// pack, the imposter's unwrap and bake, the remesh's inner operations): the inner progress p
// becomes offset + scale * p of the outer operation's range.
#pragma once

#include <cstddef>
#include <functional>
#include <tuple>
#include <utility>

namespace Meshvane {

class ProgressForwarder {
 public:
  // `report` passes a value of the outer range to the outer operation's callback; leave it empty
  // when the outer operation has no callback, and the forwarder reports nothing.
  ProgressForwarder(std::function<void(float)> report, double offset, double scale)
      : _report(std::move(report)), _offset(offset), _scale(scale) {}

  bool IsActive() const { return static_cast<bool>(_report); }

  // Formed in double and rounded once, so that the inner run's last value 1 lands exactly on the
  // float the outer operation writes for offset + scale (in float, 0.1f + 0.8f is one ulp above
  // 0.9f, and progress would step back).
  float Map(float progress) const { return static_cast<float>(_offset + _scale * double(progress)); }

  void operator()(float progress) const {
    if (_report) _report(Map(progress));
  }

  // The forwarder as a progress function of the inner operation's own type, whose last parameter
  // is the progress (for example OcclusionCullOperation::ProgressFunction); the other parameters
  // are ignored. Empty when the forwarder is not active, so the inner operation skips its reports.
  template <class Function>
  Function As() const {
    if (!_report) return Function();
    ProgressForwarder forwarder = *this;
    return [forwarder](auto&&... arguments) {
      static_assert(sizeof...(arguments) > 0, "a progress function takes the progress last");
      const auto all = std::forward_as_tuple(arguments...);
      forwarder(static_cast<float>(std::get<sizeof...(arguments) - 1>(all)));
    };
  }

 private:
  std::function<void(float)> _report;
  double _offset;
  double _scale;
};

// An outer operation's report of a value of its own range to its callback (a std::function
// taking the operation, the output mesh and the progress), read at each call; empty when the
// callback is empty at the start, so forwarders built from it report nothing.
template <class Callback, class Operation, class Mesh>
std::function<void(float)> BindProgressReport(const Callback& callback, Operation* operation, Mesh* mesh) {
  if (!callback) return std::function<void(float)>();
  return [&callback, operation, mesh](float progress) {
    if (callback) callback(operation, mesh, progress);
  };
}

}  // namespace Meshvane
