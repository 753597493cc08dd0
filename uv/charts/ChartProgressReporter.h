// Staged progress of the chart engine and the chart repacker, reported through one callback from
// float to result code.
//
// A run is split into stages (the engine's operations say how many there are and how many are
// done) and each stage into sub-stages, each with a start, a weight (its share of the stage) and a
// number of steps. The value reported is always
//   stage-relative value / totalStages + doneStages / totalStages
// in float, where the stage-relative value is start + weight * fraction (clamped to [0, 1]) or
// start + currentStep * weight / steps. With no stage count set (0) the stage-relative value is
// reported as it is: one stage, none done.
//
// Step reports are thinned so that the callback runs about once per `frequency` of the stage:
// a report every reportInterval steps, and the last reportInterval steps of a sub-stage (the
// tail) repeat the value at which the tail began, so a sub-stage whose step count was a guess
// never reports past its end before CompleteSubStage.
//
// The callback's result is the reporter's result: a negative value makes the running operation
// stop and return it unchanged. Every operation except SetCallback does nothing and returns S_OK
// while the callback is empty. All operations take the reporter's mutex and call the callback
// under it, so chart workers may advance one sub-stage from many threads without losing a step,
// and the callback is never entered by two threads at once (it must not call the reporter).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "uv/charts/ChartResult.h"

namespace Meshvane {

using ChartProgressCallback = std::function<HRESULT(float)>;

class ChartProgressReporter {
 public:
  ChartProgressReporter() = default;
  ChartProgressReporter(const ChartProgressReporter&) = delete;
  ChartProgressReporter& operator=(const ChartProgressReporter&) = delete;

  // Stores a copy of the callback (empty turns reporting off) and the frequency, a part of a
  // sub-stage's weight between two reports in [0, 1] (the engine checks the range).
  void SetCallback(const ChartProgressCallback& callback, float frequency);
  void SetStages(uint32_t totalStages, uint32_t doneStages);

  // Starts a sub-stage at step 0 without reporting.
  void BeginSubStage(uint64_t steps, float weight, float start);
  HRESULT ReportFraction(float fraction);
  HRESULT AdvanceSteps(uint64_t steps);
  // Moves to the last step and reports it.
  HRESULT CompleteSubStage();
  HRESULT ReportCurrentStep();

  bool HasCallback() const;
  uint64_t GetCurrentStep() const;
  uint64_t GetReportInterval() const;
  uint64_t GetLastRegularStep() const;

 private:
  HRESULT ReportStageValue(float stageValue);
  HRESULT ReportStepPosition() { return ReportStageValue(static_cast<float>(_currentStep) * _stepWeight + _start); }

  mutable std::mutex _mutex;
  ChartProgressCallback _callback;
  float _frequency = 0.0f;
  uint64_t _stepCount = 0;
  uint64_t _currentStep = 0;
  uint64_t _nextReportStep = 0;
  uint64_t _reportInterval = 1;
  // stepCount - reportInterval, wrapping: a sub-stage shorter than one interval has no tail.
  uint64_t _lastRegularStep = 0;
  uint64_t _tailCounter = 0;
  bool _tailMode = false;
  float _stepWeight = 0.0f;
  float _start = 0.0f;
  uint32_t _totalStages = 0;
  uint32_t _doneStages = 0;
  float _weight = 0.0f;
};

}  // namespace Meshvane
