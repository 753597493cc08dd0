// Cut weights of the sub-chart boundary refinement (the member functions are in MeshChart.h).
#pragma once

namespace Meshvane {

// The cost of cutting an interior edge of fold weight d (1 - cosine of the angle between its
// faces' normals) in a chart whose mean fold weight is mean: 1 across a flat edge, falling as the
// edge folds more sharply than the chart does on average.
inline float FoldCutWeight(float d, float mean) { return 1.0f / (d / mean + 1.0f); }

// The cost of cutting between two band faces of a merged chart: their differences of embedding
// error (how much better each fits one sub-chart's embedding than the other's) over the pair's
// scale (twice the mean difference), weighted 0.35, plus the fold weight, weighted 0.65. Where the
// distortion term has no value (scale 0: every face fits both embeddings equally; or a difference
// that is not finite) it is 0 and the fold angle alone decides.
float DistortionCutWeight(float differenceF, float differenceG, float scale, float d, float mean);

}  // namespace Meshvane
