// The bake's float-to-integer stores: each rule on its table of values, and every store defined
// for NaN and the infinities.
#include "bake/BakeEncoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Meshvane;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(BakeEncoding, UnitValuesInMinusOneToOneMapOntoSixteenBits) {
  const struct {
    float v;
    uint16_t stored;
  } cases[] = {{-1.0f, 0},     {0.0f, 32767},     {1.0f, 65535}, {0.5f, 49151}, {-0.5f, 16383},
               {-2.0f, 0},     {2.0f, 65535},     {kNaN, 0},     {kInf, 65535}, {-kInf, 0},
               {1e30f, 65535}, {-1e30f, 0}};
  for (const auto& c : cases) EXPECT_EQ(EncodeUnitToUInt16(c.v), c.stored) << c.v;
}

TEST(BakeEncoding, UnitIntervalStoresTruncateTheClampedValue) {
  const struct {
    float v;
    uint16_t wide;
    uint8_t narrow;
  } cases[] = {{0.0f, 0, 0},        {1.0f, 65535, 255}, {0.5f, 32767, 127}, {0.999f, 65469, 254},
               {-0.1f, 0, 0},       {7.0f, 65535, 255}, {kNaN, 0, 0},       {kInf, 65535, 255},
               {-kInf, 0, 0},       {1e-9f, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeUnitIntervalToUInt16(c.v), c.wide) << c.v;
    EXPECT_EQ(EncodeUnitIntervalToUInt8(c.v), c.narrow) << c.v;
  }
  const auto rgba = ColorToUInt16RGBA(MeshvaneColorRGBA<float>(0.0f, 0.5f, 1.0f, kNaN));
  EXPECT_EQ(rgba, (std::array<uint16_t, 4>{0, 32767, 65535, 0}));
  const auto rgb = ColorToUInt8RGB(MeshvaneColorRGBA<float>(1.0f, 0.5f, -3.0f, 1.0f));
  EXPECT_EQ(rgb, (std::array<uint8_t, 3>{255, 127, 0}));
}

TEST(BakeEncoding, TransferKeepsTheFractionWithinTheTile) {
  const struct {
    float w;
    uint16_t stored;
  } cases[] = {
      {1.25f, 16383}, {-0.25f, 49151}, {0.0f, 0},   {-1.0f, 65535}, {2.0f, 0},  {0.5f, 32767}, {-3.75f, 16383},
      // Whole and beyond every integer type, yet finite: the fraction is 0, and defined.
      {1e30f, 0},     {-1e30f, 0},     {kNaN, 0},   {kInf, 0},      {-kInf, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeTransferComponent(c.w), c.stored) << c.w;
}

TEST(BakeEncoding, BarycentricTexelSplitsTheFaceIntoTwoHalves) {
  EXPECT_EQ(EncodeBarycentricTexel(0.25f, 0.5f, 70000), (std::array<uint16_t, 4>{16383, 32767, 4464, 1}));
  EXPECT_EQ(EncodeBarycentricTexel(1.0f, 0.0f, 0xffffffffu), (std::array<uint16_t, 4>{65535, 0, 65535, 65535}));
  EXPECT_EQ(EncodeBarycentricTexel(-0.01f, 1.01f, 65535), (std::array<uint16_t, 4>{0, 65535, 65535, 0}));
}

TEST(BakeEncoding, DisplacementStoresNormalizedOrSignedAroundTheMiddle) {
  // Signed, displacements in -2..1: the largest magnitude is 2.
  EXPECT_EQ(EncodeSignedDisplacement(-2.0f, 2.0f), 0);
  EXPECT_EQ(EncodeSignedDisplacement(1.0f, 2.0f), uint16_t(0.5f * 32767.0f + 32767.0f));
  EXPECT_EQ(EncodeSignedDisplacement(0.0f, 2.0f), 32767);
  EXPECT_EQ(EncodeSignedDisplacement(2.0f, 2.0f), 65534);
  EXPECT_EQ(EncodeSignedDisplacement(kNaN, 2.0f), 0);
  // Normalized onto the range.
  EXPECT_EQ(EncodeNormalizedDisplacement(-2.0f, -2.0f, 1.0f), 0);
  EXPECT_EQ(EncodeNormalizedDisplacement(1.0f, -2.0f, 1.0f), 65535);
  EXPECT_EQ(EncodeNormalizedDisplacement(-0.5f, -2.0f, 1.0f), 32767);
  // A range of nothing written (min the largest float, max the lowest) gives 0.
  EXPECT_EQ(EncodeNormalizedDisplacement(0.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()),
            0);
}
