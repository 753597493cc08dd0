// Checks of a repacked texture-coordinate set against the set it came from, through the public
// mesh interface only (unit tests, host tests and benchmarks use it alike): every input shell must
// come out as a similarity copy of itself (turned, mirrored in v when it was wound clockwise,
// scaled and moved), all with one common scale.
//
// Shells are the charts of the layout checker on the input set (faces joined through corners with
// the same vertex and the same coordinate). Each is fitted in the least-squares sense by
// w = a z + b (or w = a conj(z) + b for a mirrored shell) with z the input and w the output
// coordinates of its wedges as complex numbers; the residual is the RMS distance of the fit,
// measured against the shell's RMS radius in the output.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "Meshvane.h"
#include "UvLayoutChecks.h"

namespace uvcheck {

struct ShellFit {
  uint32_t shell = 0;
  double residual = 0.0;  // RMS fit error over the shell's RMS radius in the output
  double scale = 0.0;     // |a|
  double angle = 0.0;     // arg(a), radians in (-pi, pi]
  bool mirrored = false;
};

struct SimilarityReport {
  std::vector<ShellFit> fits;  // shells with an extent; points and empty shells are skipped
  double worstResidual = 0.0;
  double minScale = 0.0, maxScale = 0.0;
  // The largest distance of a turn from the nearest multiple of 90 degrees, and from 0, radians.
  double worstQuarterTurnError = 0.0;
  double worstTurn = 0.0;
  uint32_t mirroredShells = 0;

  // Relative spread of the scales: (max - min) / max.
  double ScaleSpread() const { return maxScale > 0.0 ? (maxScale - minScale) / maxScale : 0.0; }
};

inline SimilarityReport CheckShellSimilarity(const Meshvane::IMeshvaneMesh* input, uint32_t inputSet,
                                             const Meshvane::IMeshvaneMesh* output, uint32_t outputSet) {
  using Complex = std::complex<double>;
  const double pi = 3.14159265358979323846;
  UvLayoutOptions options;
  options.texCoordSet = inputSet;
  options.width = options.height = 16;
  const UvLayoutReport shells = CheckUvLayout(input, options);
  const Meshvane::MeshvaneVector2<float>* in = input->GetWedgeTexCoords(inputSet);
  const Meshvane::MeshvaneVector2<float>* out = output->GetWedgeTexCoords(outputSet);

  std::vector<std::vector<uint32_t>> shellWedges(shells.chartCount);
  for (uint32_t f = 0; f < shells.faceCount; ++f) {
    for (uint32_t k = 0; k < 3; ++k) shellWedges[shells.faceCharts[f]].push_back(3 * f + k);
  }
  SimilarityReport report;
  bool first = true;
  for (uint32_t s = 0; s < shells.chartCount; ++s) {
    const std::vector<uint32_t>& wedges = shellWedges[s];
    if (wedges.empty()) continue;
    Complex meanIn = 0.0, meanOut = 0.0;
    for (uint32_t w : wedges) {
      meanIn += Complex(in[w].x, in[w].y);
      meanOut += Complex(out[w].x, out[w].y);
    }
    meanIn /= double(wedges.size());
    meanOut /= double(wedges.size());
    double inSquares = 0.0, outSquares = 0.0;
    Complex direct = 0.0, mirrored = 0.0;
    for (uint32_t w : wedges) {
      const Complex z = Complex(in[w].x, in[w].y) - meanIn, o = Complex(out[w].x, out[w].y) - meanOut;
      inSquares += std::norm(z);
      outSquares += std::norm(o);
      direct += o * std::conj(z);
      mirrored += o * z;
    }
    if (inSquares == 0.0 || outSquares == 0.0) continue;
    const Complex a = direct / inSquares, am = mirrored / inSquares;
    double errorDirect = 0.0, errorMirrored = 0.0;
    for (uint32_t w : wedges) {
      const Complex z = Complex(in[w].x, in[w].y) - meanIn, o = Complex(out[w].x, out[w].y) - meanOut;
      errorDirect += std::norm(o - a * z);
      errorMirrored += std::norm(o - am * std::conj(z));
    }
    ShellFit fit;
    fit.shell = s;
    fit.mirrored = errorMirrored < errorDirect;
    const Complex best = fit.mirrored ? am : a;
    fit.residual = std::sqrt((fit.mirrored ? errorMirrored : errorDirect) / outSquares);
    fit.scale = std::abs(best);
    fit.angle = std::arg(best);
    const double quarter = fit.angle / (pi / 2);
    const double quarterError = std::fabs(quarter - std::round(quarter)) * (pi / 2);
    report.worstResidual = std::max(report.worstResidual, fit.residual);
    report.worstQuarterTurnError = std::max(report.worstQuarterTurnError, quarterError);
    report.worstTurn = std::max(report.worstTurn, std::fabs(fit.angle));
    report.minScale = first ? fit.scale : std::min(report.minScale, fit.scale);
    report.maxScale = first ? fit.scale : std::max(report.maxScale, fit.scale);
    report.mirroredShells += fit.mirrored ? 1 : 0;
    first = false;
    report.fits.push_back(fit);
  }
  return report;
}

}  // namespace uvcheck
