// The compiled Marching Cubes 33 tables: equal to the data file, and with the properties the
// method relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "remesh/MarchingCubesTables.h"

using namespace Meshvane;
using namespace Meshvane::Mc33;

namespace {

// The corners of each edge code's edge (corner i at ((i ^ (i >> 1)) & 1, (i >> 1) & 1, (i >> 2) & 1)).
constexpr int kEdgeEnds[12][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}, {4, 5}, {5, 6},
                                  {7, 6}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The returned reference points into the array GetTables hands out, so nothing is copied. An
// unknown name throws, which makes a misspelt table name fail the test instead of passing
// unnoticed.
const TableView& Table(const std::string& name) {
  size_t count = 0;
  const TableView* tables = GetTables(count);
  for (size_t t = 0; t < count; ++t) {
    if (name == tables[t].Name) return tables[t];
  }
  throw std::runtime_error("no table " + name);
}

// The case number of a tiling table's name ("tiling13_5_1" -> 13).
int CaseOfTiling(const std::string& name) { return std::stoi(name.substr(6)); }

// The list is kept by hand and checked in both directions: every row of a table named here must
// use code 12, and no row of any other tiling may.
bool MakesCentreVertex(const std::string& name) {
  static const std::set<std::string> names = {"tiling6_1_2", "tiling7_3",  "tiling10_2",  "tiling10_2_", "tiling12_2",
                                              "tiling12_2_", "tiling13_3", "tiling13_3_", "tiling13_4"};
  return names.count(name) != 0;
}

std::vector<const TableView*> Tilings() {
  size_t count = 0;
  const TableView* tables = GetTables(count);
  std::vector<const TableView*> tilings;
  for (size_t t = 0; t < count; ++t) {
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    if (std::string(tables[t].Name).rfind("tiling", 0) == 0) tilings.push_back(&tables[t]);
  }
  return tilings;
}

// Rows of a table: the last dimension's runs.
size_t RowLength(const TableView& table) { return table.Dimensions[table.Rank - 1]; }
// All dimensions but the last are flattened, so a 2x12x30 table counts as 24 rows.
size_t RowCount(const TableView& table) { return table.Count / RowLength(table); }

TEST(MarchingCubesTablesTest, CompiledArraysEqualTheDataFile) {
  std::ifstream file(MESHVANE_MC33_TABLES_PATH);
  ASSERT_TRUE(file.good()) << MESHVANE_MC33_TABLES_PATH;
  // Each table name maps to its shape text and its values. The values are read as int because a
  // stream would read an int8_t as a single character.
  std::map<std::string, std::pair<std::string, std::vector<int>>> parsed;
  std::string line, current;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "table") {
      // A line "table name shape" makes that table current, and the number lines after it are
      // appended there until the next such line.
      words >> current;
      words >> parsed[current].first;
      continue;
    }
    // The first word has already been taken from the other stream, so the line is read afresh to
    // keep its first number.
    std::istringstream values(line);
    for (int v; values >> v;) parsed[current].second.push_back(v);
  }

  size_t count = 0;
  const TableView* tables = GetTables(count);
  ASSERT_EQ(count, 47u);
  ASSERT_EQ(parsed.size(), 47u);
  for (size_t t = 0; t < count; ++t) {
    const TableView& table = tables[t];
    // Looking the name up with [] would insert an empty entry for a missing table, so its presence
    // is asserted first.
    ASSERT_TRUE(parsed.count(table.Name)) << table.Name;
    const auto& [shape, values] = parsed[table.Name];
    std::ostringstream compiledShape;
    for (uint32_t d = 0; d < table.Rank; ++d) compiledShape << (d ? "x" : "") << table.Dimensions[d];
    EXPECT_EQ(compiledShape.str(), shape) << table.Name;
    ASSERT_EQ(table.Count, values.size()) << table.Name;
    // Stopping at the first difference avoids a failure for every later value when the data has
    // shifted by one.
    for (size_t i = 0; i < table.Count; ++i) ASSERT_EQ(table.Values[i], values[i]) << table.Name << " value " << i;
  }
}

TEST(MarchingCubesTablesTest, CaseTableCountsAndConfigurations) {
  // How many of the 256 case indices fall into each case 0..14.
  const int expectedCounts[15] = {2, 16, 24, 24, 8, 48, 48, 16, 6, 8, 6, 12, 24, 2, 12};
  std::map<int, std::set<int>> configurations;
  int counts[15] = {};
  for (int index = 0; index < 256; ++index) {
    const int c = cases[index][0];
    ASSERT_GE(c, 0);
    ASSERT_LE(c, 14);
    ++counts[c];
    configurations[c].insert(cases[index][1]);
  }
  for (int c = 0; c < 15; ++c) EXPECT_EQ(counts[c], expectedCounts[c]) << "case " << c;
  // Indices 0 and 255 are the cubes with no sign change; they have no tiling, and -1 marks that
  // there is no configuration to use as a row.
  EXPECT_EQ(cases[0][1], -1);
  EXPECT_EQ(cases[255][1], -1);
  // The configurations of each case are 0 .. n - 1, n the first dimension of its tilings.
  for (const TableView* tiling : Tilings()) {
    const int c = CaseOfTiling(tiling->Name);
    std::set<int> expected;
    for (uint32_t k = 0; k < tiling->Dimensions[0]; ++k) expected.insert(int(k));
    // Comparing sets catches both a configuration beyond the table's first dimension, which would
    // read past its rows, and a row group that no case index reaches. All tilings of one case must
    // therefore agree on their first dimension.
    EXPECT_EQ(configurations[c], expected) << tiling->Name;
  }
}

TEST(MarchingCubesTablesTest, SubconfigurationTableOfCase13) {
  std::map<int, int> seen;
  for (const int8_t v : subconfig13) ++seen[v];
  // The table has one entry per combination of six yes-or-no face tests: 18 impossible ones and 46
  // subcases make 64.
  EXPECT_EQ(seen[-1], 18);
  for (int subcase = 0; subcase <= 45; ++subcase) EXPECT_EQ(seen[subcase], 1) << subcase;
  // The 47 distinct values are -1 and 0 to 45, so no other value can be hiding in the table.
  EXPECT_EQ(seen.size(), 47u);
}

TEST(MarchingCubesTablesTest, TilingCodesNameTheSignChangeEdgesAndTheCentreWhereMade) {
  // Case index of each (case, configuration).
  std::map<std::pair<int, int>, int> caseIndex;
  for (int index = 1; index < 255; ++index) caseIndex[{cases[index][0], cases[index][1]}] = index;
  size_t rows = 0;
  for (const TableView* tiling : Tilings()) {
    const int c = CaseOfTiling(tiling->Name);
    const size_t length = RowLength(*tiling);
    ASSERT_EQ(length % 3, 0u) << tiling->Name;
    const size_t variants = RowCount(*tiling) / tiling->Dimensions[0];
    for (size_t row = 0; row < RowCount(*tiling); ++row) {
      const int configuration = int(row / variants);
      // A configuration with no case index makes at() throw, where [] would quietly give index 0.
      const int index = caseIndex.at({c, configuration});
      std::set<int> crossed;
      for (int e = 0; e < 12; ++e) {
        // An edge is crossed when the bits of its two corners differ. For index 1 only corner 0 is
        // set, so edges 0, 3 and 8 are crossed.
        if (((index >> kEdgeEnds[e][0]) & 1) != ((index >> kEdgeEnds[e][1]) & 1)) crossed.insert(e);
      }
      std::set<int> codes;
      bool centre = false;
      for (size_t k = 0; k < length; ++k) {
        const int code = tiling->Values[row * length + k];
        ASSERT_GE(code, 0) << tiling->Name;
        ASSERT_LE(code, 12) << tiling->Name;
        if (code == 12) {
          centre = true;
        } else {
          codes.insert(code);
        }
      }
      // Equality is needed both ways: a code outside the crossed set would name an edge without a
      // vertex, and a crossed edge left out would leave a gap in the surface.
      EXPECT_EQ(codes, crossed) << tiling->Name << " row " << row;
      EXPECT_EQ(centre, MakesCentreVertex(tiling->Name)) << tiling->Name << " row " << row;
      ++rows;
    }
  }
  // The total shows that the loops covered the rows of all tilings and did not pass by finding few
  // or none.
  EXPECT_EQ(rows, 728u);
}

// The directed triangle edges of a tiling row that no other triangle of the row runs backwards:
// the boundary the row's surface leaves on the cube's faces.
std::multiset<std::pair<int, int>> Boundary(const int8_t* row, size_t length) {
  std::multiset<std::pair<int, int>> edges;
  for (size_t t = 0; t < length; t += 3) {
    for (int k = 0; k < 3; ++k) {
      // The modulo closes the triangle. Triangles 0 1 2 and 0 2 3 run their common edge as 2-0 and
      // 0-2, which cancel, leaving 0-1, 1-2, 2-3 and 3-0.
      const std::pair<int, int> edge(row[t + k], row[t + (k + 1) % 3]);
      const auto reverse = edges.find({edge.second, edge.first});
      if (reverse != edges.end()) {
        // Erasing through the iterator removes one copy; erasing by value would remove all equal
        // edges.
        edges.erase(reverse);
      } else {
        edges.insert(edge);
      }
    }
  }
  return edges;
}

TEST(MarchingCubesTablesTest, InteriorAlternativesShareTheBoundaryOnTheCubeFaces) {
  const std::pair<const char*, const char*> alternatives[] = {
      {"tiling4_1", "tiling4_2"},       {"tiling6_1_1", "tiling6_1_2"},   {"tiling7_4_1", "tiling7_4_2"},
      {"tiling10_1_1", "tiling10_1_2"}, {"tiling12_1_1", "tiling12_1_2"}, {"tiling13_5_1", "tiling13_5_2"}};
  // Neighbouring cubes meet only at their faces, so either alternative may be chosen by the
  // interior test without opening a crack. Edges are compared with their direction, so the
  // triangles must also face the same way, though the rows may differ in length, as with the 2 and
  // 6 triangles of case 4.
  for (const auto& [first, second] : alternatives) {
    const TableView& a = Table(first);
    const TableView& b = Table(second);
    ASSERT_EQ(RowCount(a), RowCount(b)) << first;
    for (size_t row = 0; row < RowCount(a); ++row) {
      const auto boundary = Boundary(a.Values + row * RowLength(a), RowLength(a));
      EXPECT_FALSE(boundary.empty()) << first << " row " << row;
      EXPECT_EQ(boundary, Boundary(b.Values + row * RowLength(b), RowLength(b))) << first << " row " << row;
    }
  }
}

}  // namespace
