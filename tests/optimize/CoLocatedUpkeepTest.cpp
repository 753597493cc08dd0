// The co-located partner lists and vertex moves after a seam collapse: prune, rebuild and move,
// over the case list of each, in both template variants where the variant matters.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DecimatorRecords.h"

using namespace decimatortest;

namespace {

// A 6 x 6 grid of unit quads with its topology set up: 49 vertices, none with partners.
template <class D>
void SetUpGrid(D& d) {
  std::vector<DecimationVector> positions;
  std::vector<Face> faces;
  GridRecords(6, positions, faces);
  Fill(d, positions, faces);
  SetUpTopology(d);
}

// Every id of `group` but v, ascending.
std::vector<uint32_t> OthersOf(std::vector<uint32_t> group, uint32_t v) {
  std::erase(group, v);
  return group;
}

}  // namespace

TEST(CoLocatedUpkeep, RebuiltListsAreAscendingWhateverCameBefore) {
  // The pairing takes the first match in list order, so a rebuilt list must not depend on a
  // container's iteration order, nor on how large the groups before it were.
  const std::vector<DecimationEdge> pairs = {{40, 7, 0}, {12, 3, 0}};
  const std::vector<uint32_t> unpaired = {25, 7};
  const std::vector<uint32_t> group = {3, 7, 12, 25, 40};

  PositionOnlyDecimation fresh, used;
  SetUpGrid(fresh);
  SetUpGrid(used);
  std::vector<DecimationEdge> large;
  for (uint32_t v = 0; v + 1 < 48; v += 2) large.push_back({v, v + 1, 0});
  used.RebuildCoLocationLists(large, {48});
  for (PositionOnlyDecimation* d : {&fresh, &used}) {
    d->RebuildCoLocationLists(pairs, unpaired);
    for (uint32_t v : group) {
      EXPECT_EQ(PartnerList(*d, v), OthersOf(group, v)) << v;
      EXPECT_EQ(d->_vertices[v].PartnerCount, group.size() - 1) << v;
    }
  }
}

