/*
 * Fills both direction tables from freshly seeded generators, so neither depends on the other or
 * on earlier calls. They are built during static initialisation, so global initialisers in other
 * files must not rely on them. The basis function is stateless and turns table entries towards a
 * normal.
 */
#include "bake/HemisphereDirections.h"

#include <cmath>
#include <random>

#include "core/Angles.h"

namespace Meshvane {
namespace {

using Vec3f = MeshvaneVector3<float>;

constexpr uint32_t kTableSeed = 1983;

// One draw in [0, 1]: the float nearest to the 32-bit output, over 2^32 (1.0 for the largest).
float Draw(std::mt19937& generator) { return static_cast<float>(generator()) / 4294967296.0f; }

// The angle is formed in double and rounded once, so it does not depend on float rounding of 2 pi.
float TurnsToRadians(float turns) { return static_cast<float>(static_cast<double>(turns) * kTwoPi); }

}  // namespace

std::vector<Vec3f>& GenerateUniformHemisphereDirections(std::vector<Vec3f>& table) {
  std::mt19937 generator(kTableSeed);
  table.resize(kHemisphereDirectionCount);
  for (Vec3f& direction : table) {
    // Separate statements fix the order of the two draws, and with it the table's content.
    const float u1 = Draw(generator);
    const float u2 = Draw(generator);
    const float phi = TurnsToRadians(u1);
    // For u2 = 0.25, s is about 0.433, giving circle radius 0.866 and z = 0.5.
    const float s = std::sqrt((1.0f - u2) * u2);
    direction = Vec3f(2.0f * std::cos(phi) * s, 2.0f * std::sin(phi) * s, std::fabs(1.0f - 2.0f * u2));
    direction.Normalize();
  }
  return table;
}

std::vector<Vec3f> GenerateCosineHemisphereDirections() {
  std::mt19937 generator(kTableSeed);
  std::vector<Vec3f> table(kHemisphereDirectionCount);
  for (Vec3f& direction : table) {
    const float r = std::sqrt(Draw(generator));
    const float phi = TurnsToRadians(Draw(generator));
    direction = Vec3f(std::cos(phi) * r, std::sin(phi) * r, std::sqrt(1.0f - r * r));
    direction.Normalize();
  }
  return table;
}

// The lambda returns by value, so the local table is copied out before it is destroyed.
const std::vector<Vec3f> kUniformHemisphereDirections = [] {
  std::vector<Vec3f> table;
  return GenerateUniformHemisphereDirections(table);
}();

const std::vector<Vec3f> kCosineHemisphereDirections = GenerateCosineHemisphereDirections();

void BuildOrthonormalBasis(const Vec3f& direction, Vec3f& tangent, Vec3f& bitangent) {
  // Near the poles Z x direction shrinks towards zero, hence the X axis: (0, 0, 1) gives tangent
  // (0, -1, 0) and bitangent (1, 0, 0).
  const Vec3f axis = std::fabs(direction.z) < 0.999f ? Vec3f(0.0f, 0.0f, 1.0f) : Vec3f(1.0f, 0.0f, 0.0f);
  tangent = axis.Cross(direction);
  tangent.Normalize();
  bitangent = direction.Cross(tangent);
}

}  // namespace Meshvane
