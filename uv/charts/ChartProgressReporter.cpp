#include "uv/charts/ChartProgressReporter.h"

#include <algorithm>

namespace Meshvane {
namespace {

// The float interval truncated to an integer of at least 1. A zero or negative weight gives an
// infinite, negative or NaN quotient, which no integer conversion may see: such a sub-stage gets
// the widest interval (an infinite one) or the narrowest (anything else), never an undefined one.
uint64_t ToReportInterval(float interval) {
  if (!(interval >= 1.0f)) return 1;
  if (interval >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(interval);
}

// clamp(x, 0, 1), with NaN taken as 0.
float ClampFraction(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

}  // namespace

void ChartProgressReporter::SetCallback(const ChartProgressCallback& callback, float frequency) {
  std::lock_guard<std::mutex> lock(_mutex);
  _callback = callback;
  _frequency = frequency;
}

void ChartProgressReporter::SetStages(uint32_t totalStages, uint32_t doneStages) {
  std::lock_guard<std::mutex> lock(_mutex);
  _totalStages = totalStages;
  _doneStages = doneStages;
}

void ChartProgressReporter::BeginSubStage(uint64_t steps, float weight, float start) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_callback) return;
  _stepCount = steps;
  _currentStep = 0;
  if (steps == 0) return;
  _reportInterval = ToReportInterval(static_cast<float>(steps) * _frequency / weight);
  _tailMode = false;
  _start = start;
  _weight = weight;
  _nextReportStep = _reportInterval;
  _lastRegularStep = steps - _reportInterval;
  _stepWeight = (1.0f / static_cast<float>(steps)) * weight;
}

HRESULT ChartProgressReporter::ReportFraction(float fraction) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_callback) return S_OK;
  return ReportStageValue(ClampFraction(fraction) * _weight + _start);
}

HRESULT ChartProgressReporter::AdvanceSteps(uint64_t steps) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_callback || steps == 0) return S_OK;
  if (_tailMode) {
    _tailCounter += steps;
    if (_tailCounter < _reportInterval) return S_OK;
    _tailCounter %= _reportInterval;
    return ReportStepPosition();
  }
  // The position never goes back and never passes the sub-stage's end: steps advanced after
  // CompleteSubStage (the export advances whatever sub-stage the partition completed last), or
  // beyond a sub-stage shorter than one interval, would otherwise report a value below one already
  // reported, or past the sub-stage.
  const uint64_t previous = _currentStep;
  _currentStep = std::min(_currentStep + steps, _stepCount);
  if (_currentStep >= _lastRegularStep) {
    _currentStep = std::max(_lastRegularStep, previous);
    _tailMode = true;
    _tailCounter = 0;
    return ReportStepPosition();
  }
  if (_currentStep <= _nextReportStep) return S_OK;
  // Raised by whole intervals until it is not below the current step.
  _nextReportStep += (_currentStep - _nextReportStep + _reportInterval - 1) / _reportInterval * _reportInterval;
  return ReportStepPosition();
}

HRESULT ChartProgressReporter::CompleteSubStage() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_callback) return S_OK;
  _currentStep = _stepCount;
  return ReportStepPosition();
}

HRESULT ChartProgressReporter::ReportCurrentStep() {
  std::lock_guard<std::mutex> lock(_mutex);
  if (!_callback) return S_OK;
  return ReportStepPosition();
}

bool ChartProgressReporter::HasCallback() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return static_cast<bool>(_callback);
}

uint64_t ChartProgressReporter::GetCurrentStep() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _currentStep;
}

uint64_t ChartProgressReporter::GetReportInterval() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _reportInterval;
}

uint64_t ChartProgressReporter::GetLastRegularStep() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _lastRegularStep;
}

HRESULT ChartProgressReporter::ReportStageValue(float stageValue) {
  if (_totalStages == 0) return _callback(stageValue);
  const float total = static_cast<float>(_totalStages);
  return _callback(stageValue / total + static_cast<float>(_doneStages) / total);
}

}  // namespace Meshvane
