/*
 * Checks how a progress value from 0 to 1 is mapped into a part of an outer range, given by its
 * start and its length, and passed to the outer function. It also covers wrapping the forwarder as
 * a longer callback and the case with no outer function.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Meshvane.h"
#include "core/ProgressForwarder.h"

using namespace Meshvane;

TEST(ProgressForwarder, MapsIntoTheOuterRangeAndLandsOnItsEnd) {
  std::vector<float> reported;
  // Start 0.3 and length 0.3: an input of 0.5 gives 0.3 + 0.5 * 0.3 = 0.45, and 1 gives 0.6.
  const ProgressForwarder forward([&](float value) { reported.push_back(value); }, 0.3, 0.3);
  EXPECT_TRUE(forward.IsActive());
  forward(0.0f);
  forward(0.5f);
  forward(1.0f);
  EXPECT_EQ(reported, (std::vector<float>{0.3f, 0.45f, 0.6f}));
  // In float, 0.1f + 0.8f * 1.0f is one ulp above 0.9f; the forwarder rounds once.
  EXPECT_NE(0.1f + 0.8f * 1.0f, 0.9f);
  EXPECT_EQ(ProgressForwarder(nullptr, 0.1, 0.8).Map(1.0f), 0.9f);
}

TEST(ProgressForwarder, TakesTheProgressFromTheLastParameterOfAnInnerSignature) {
  using InnerFunction = std::function<void(void*, const IMeshvaneMesh*, IMeshvaneMesh*, float)>;
  std::vector<float> reported;
  const InnerFunction inner =
      ProgressForwarder([&](float value) { reported.push_back(value); }, 0.1, 0.1).As<InnerFunction>();
  ASSERT_TRUE(static_cast<bool>(inner));
  inner(nullptr, nullptr, nullptr, 0.5f);
  EXPECT_EQ(reported, (std::vector<float>{0.15f}));
}

TEST(ProgressForwarder, WithoutAnOuterReportTheInnerFunctionIsEmpty) {
  const ProgressForwarder forward(nullptr, 0.1, 0.1);
  EXPECT_FALSE(forward.IsActive());
  forward(0.5f);  // nothing to call
  EXPECT_FALSE(static_cast<bool>(forward.As<std::function<void(float)>>()));
}
