/*
 * Closes seams between UV shells by moving a small shell against a larger one and merging the two.
 * StitchShellSeams visits shells from most to fewest faces, gathers candidates by pairing each
 * open chain of the visited shell with equally long chains of the same run, sorts them by how
 * square the merged rectangle would be, and hands them to ApplySeamStitch. Coordinates, shell ids,
 * chain index, runs and corner lists describe the same shells and have to change together. A
 * journal records old values before they are overwritten, so that a relax that fails can be rolled
 * back.
 */
#include "uv/SeamStitching.h"

#include <algorithm>
#include <cmath>

#include "mesh/MeshvaneMesh.h"
#include "uv/BorderChainMatching.h"
#include "uv/FaceGroups.h"
#include "uv/TexCoordShells.h"

namespace Meshvane {

namespace {

using Point = MeshvaneVector2<double>;

Point Widen(const MeshvaneVector2<float>& p) { return Point(p.x, p.y); }
double Cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }

// What one shell's stitches changed, in order, so that a shell whose relax fails can be put back
// exactly as it was; entries are undone from the newest to the oldest.
struct ShellJournal {
  // A chain's state is kept as a full copy of its pairs, not as a reference, because committing a
  // stitch empties the pair list of both chains it closes.
  struct ChainState {
    ChainRef chain;
    BorderChain pairs;
    uint32_t shell;
    bool open;
  };
  std::vector<std::pair<uint32_t, MeshvaneVector2<float>>> texCoords;
  std::vector<std::pair<uint32_t, uint32_t>> shellIds;
  // Holds whole corner lists from before a merge. The list of the moved shell is cleared at the
  // commit, so it could not be rebuilt from the merged list alone.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> shellCorners;
  std::vector<std::pair<uint32_t, std::vector<ChainRef>>> indexEntries;
  std::vector<ChainState> chains;

  bool Empty() const { return texCoords.empty() && shellIds.empty() && chains.empty() && indexEntries.empty(); }
  void Clear() {
    texCoords.clear();
    shellIds.clear();
    shellCorners.clear();
    indexEntries.clear();
    chains.clear();
  }
};

// What every stitch of one StitchShellSeams call works on. The corners of every shell are kept in
// ascending lists, so that a stitch touches only the corners of its two shells.
struct StitchContext {
  MeshvaneMesh& mesh;
  std::vector<uint32_t>& shellIds;
  ShellChainIndex& index;
  std::vector<BorderRun>& runs;
  uint32_t set;
  float tolerance;
  const IndexMultimap& vertexCorners;
  bool relaxEachStitch;
  IMeshvane* host;
  // Indexed by shell id; each list holds corner indices in ascending order. ShellFaces and the
  // std::merge calls rely on that order, so anything that adds corners has to keep it.
  std::vector<std::vector<uint32_t>> shellCorners;
  ShellJournal journal;

  // Must run before the shell's coordinates are written, since it records what is there at the
  // moment of the call. Saving the same corner twice is fine: undoing runs backwards, so the
  // earliest value is written last.
  void SaveTexCoords(uint32_t shell) {
    for (const uint32_t k : shellCorners[shell]) journal.texCoords.emplace_back(k, mesh.WedgeTexCoords[set][k]);
  }
  void SaveChain(ChainRef chain) {
    const BorderRun& run = runs[chain.run];
    journal.chains.push_back(
        ShellJournal::ChainState{chain, run.chains[chain.chain], run.chainShells[chain.chain], run.chainOpen[chain.chain]});
  }
  void SaveIndex(uint32_t shell) { journal.indexEntries.emplace_back(shell, index.Values(shell)); }
  // The faces of a shell, ascending.
  std::vector<uint32_t> ShellFaces(uint32_t shell) const {
    std::vector<uint32_t> faces;
    for (const uint32_t k : shellCorners[shell]) {
      // Corner 3f is the first corner of face f, so each face is taken once, and ascending corners
      // give ascending faces. Corners 6, 7, 8, 12, 13, 14 give faces 2 and 4.
      if (k % 3 == 0) faces.push_back(k / 3);
    }
    return faces;
  }
  // Entries may repeat within one visit, which is why the order matters. A chain that moved from
  // shell 4 to shell 2 and was then closed is journalled first with shell 4 and later with shell
  // 2; walking backwards writes 2 and then 4, leaving the first owner. The saved lists are moved
  // out of the journal, so it is cleared at the end and cannot be replayed.
  void UndoJournal() {
    std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[set];
    for (auto it = journal.texCoords.rbegin(); it != journal.texCoords.rend(); ++it) texCoords[it->first] = it->second;
    for (auto it = journal.shellIds.rbegin(); it != journal.shellIds.rend(); ++it) shellIds[it->first] = it->second;
    for (auto it = journal.shellCorners.rbegin(); it != journal.shellCorners.rend(); ++it) {
      shellCorners[it->first] = std::move(it->second);
    }
    for (auto it = journal.indexEntries.rbegin(); it != journal.indexEntries.rend(); ++it) {
      index.Assign(it->first, std::move(it->second));
    }
    for (auto it = journal.chains.rbegin(); it != journal.chains.rend(); ++it) {
      BorderRun& run = runs[it->chain.run];
      run.chains[it->chain.chain] = std::move(it->pairs);
      run.chainShells[it->chain.chain] = it->shell;
      run.chainOpen[it->chain.chain] = it->open;
    }
    journal.Clear();
  }
};

// Works on copies in double precision and leaves the coordinates alone, so a stitch can be tested
// before anything is moved.
std::vector<TexCoordSegment> TransformPairs(const std::vector<CornerPair>& pairs,
                                            const MeshvaneVector2<float>* texCoords,
                                            const SimilarityTransform2D& transform) {
  std::vector<TexCoordSegment> segments;
  segments.reserve(pairs.size());
  for (const CornerPair& pair : pairs) {
    const MeshvaneVector2<float>& a = texCoords[pair.a];
    const MeshvaneVector2<float>& b = texCoords[pair.b];
    segments.push_back(TexCoordSegment{transform.Apply(a.x, a.y), transform.Apply(b.x, b.y)});
  }
  return segments;
}

// Moves shell o so that chain m lands on chain h of shell s, snaps m's corners onto h's and merges
// o into s. A failing step changes nothing; a committed stitch is entered into the journal.
bool ApplySeamStitch(StitchContext& context, const SeamStitchCandidate& candidate, uint32_t s, uint32_t o,
                     const std::vector<CornerPair>& shellBorder) {
  MeshvaneMesh& mesh = context.mesh;
  std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[context.set];
  const BorderRun& run = context.runs[candidate.run];
  const BorderChain& h = run.chains[candidate.chain];
  const BorderChain& m = run.chains[candidate.otherChain];
  SimilarityTransform2D transform;
  // The transform is computed again here rather than taken from the candidate, because earlier
  // stitches of the same visit may have changed the coordinates it was evaluated with.
  if (!ComputeSeamTransform(h, m, texCoords.data(), transform)) return false;
  const std::vector<CornerPair> otherBorder =
      CollectShellBorderPairs(context.index, context.runs, o, candidate.run, candidate.otherChain);
  // A true result means that no crossing was found, so the stitch is refused on false. Chain m is
  // left out of o's border and chain h out of shellBorder, since these two are meant to end up on
  // top of each other.
  if (!SegmentsCrossShellBorder(shellBorder, texCoords.data(), TransformPairs(otherBorder, texCoords.data(), transform),
                                context.tolerance)) {
    return false;
  }
  // The snapping loop below indexes m with h's length, so unequal chains have to be turned away
  // before any coordinate is written.
  if (h.size() != m.size()) return false;

  // Before the commit only the coordinates of o (and, when relaxing, of s) and the face groups
  // change, so only those are kept for undoing a failed stitch.
  const size_t journalMark = context.journal.texCoords.size();
  context.SaveTexCoords(o);
  if (context.relaxEachStitch && s != o) context.SaveTexCoords(s);
  std::vector<uint32_t> faceGroups;
  if (context.relaxEachStitch) faceGroups = mesh.FaceSubMeshIndices;
  const auto fail = [&] {
    for (size_t i = context.journal.texCoords.size(); i > journalMark; --i) {
      texCoords[context.journal.texCoords[i - 1].first] = context.journal.texCoords[i - 1].second;
    }
    context.journal.texCoords.resize(journalMark);
    if (context.relaxEachStitch) mesh.FaceSubMeshIndices = std::move(faceGroups);
    return false;
  };

  // The whole shell moves by one transform, so its layout is kept up to rotation, uniform scale
  // and float rounding. The loop has to finish before the snap, which then corrects only the
  // chain's corners.
  for (const uint32_t k : context.shellCorners[o]) {
    const Point moved = transform.Apply(texCoords[k].x, texCoords[k].y);
    texCoords[k] = MeshvaneVector2<float>(float(moved.x), float(moved.y));
  }
  // The transform is fixed by the two ends of the chains alone, so corners in between can still
  // lie off h's, and even the ends carry rounding from the conversion to float. Each of m's
  // corners is therefore moved to the coordinate of its counterpart. shellIds still names o for
  // o's corners here, as the merge comes later.
  for (size_t k = 0; k < h.size(); ++k) {
    MoveCornerTexCoord(mesh, m[k].a, texCoords[h[k].a], context.set, context.shellIds, context.vertexCorners,
                       context.tolerance);
    MoveCornerTexCoord(mesh, m[k].b, texCoords[h[k].b], context.set, context.shellIds, context.vertexCorners,
                       context.tolerance);
  }
  if (context.relaxEachStitch) {
    AssignShellFaceGroups(mesh, context.shellIds);
    // shellIds has not been merged yet, so groups equal to o are renamed to s by hand. Without
    // this the relax would meet the two shells as separate face groups.
    for (uint32_t& group : mesh.FaceSubMeshIndices) {
      if (group == o) group = s;
    }
    IndexSet pinned;
    AddShellChainCorners(context.index, context.runs, s, pinned);
    std::vector<uint32_t> faces = context.ShellFaces(s);
    if (o != s) {
      const std::vector<uint32_t> otherFaces = context.ShellFaces(o);
      std::vector<uint32_t> merged(faces.size() + otherFaces.size());
      // Both inputs are ascending, as std::merge requires, and the merged face list stays
      // ascending too.
      std::merge(faces.begin(), faces.end(), otherFaces.begin(), otherFaces.end(), merged.begin());
      faces.swap(merged);
    }
    if (!ReflattenFaces(context.host, mesh, faces, pinned, context.set, context.tolerance)) return fail();
  }

  // Commit.
  if (o != s) {
    for (const uint32_t k : context.shellCorners[o]) {
      context.journal.shellIds.emplace_back(k, o);
      context.shellIds[k] = s;
    }
    // Both lists are copied into the journal before the merge below replaces s's list and clears
    // o's.
    context.journal.shellCorners.emplace_back(s, context.shellCorners[s]);
    context.journal.shellCorners.emplace_back(o, context.shellCorners[o]);
    std::vector<uint32_t> merged(context.shellCorners[s].size() + context.shellCorners[o].size());
    std::merge(context.shellCorners[s].begin(), context.shellCorners[s].end(), context.shellCorners[o].begin(),
               context.shellCorners[o].end(), merged.begin());
    context.shellCorners[s].swap(merged);
    context.shellCorners[o].clear();
  }
  // Both index entries are saved whole before the first Erase, so undoing can assign the lists
  // back with their order intact instead of reversing single edits.
  context.SaveIndex(s);
  context.SaveIndex(o);
  context.index.Erase(s, ChainRef{candidate.run, candidate.chain});
  // The open chains of o (but m, which stays listed under o) move to s, in their order.
  std::vector<ChainRef> movedChains;
  // The chains to move are gathered first and erased from the index afterwards, so the list being
  // walked is not edited during the walk.
  for (const ChainRef chain : context.index.Values(o)) {
    if (chain == ChainRef{candidate.run, candidate.otherChain} || !context.runs[chain.run].chainOpen[chain.chain]) {
      continue;
    }
    movedChains.push_back(chain);
  }
  for (const ChainRef chain : movedChains) {
    context.SaveChain(chain);
    context.runs[chain.run].chainShells[chain.chain] = s;
    context.index.Erase(o, chain);
  }
  for (const ChainRef chain : movedChains) context.index.Add(s, chain);
  BorderRun& stitched = context.runs[candidate.run];
  // Each chain is saved before it is closed and emptied. Closing both makes the caller skip later
  // candidates that use either one: after stitching chains 0 and 2, a waiting candidate for 0 and
  // 3 is passed over. The references h and m point at these same vectors, so they must not be read
  // after this loop.
  for (const uint32_t c : {candidate.chain, candidate.otherChain}) {
    context.SaveChain(ChainRef{candidate.run, c});
    stitched.chainOpen[c] = false;
    stitched.chainShells[c] = kRetiredChainShell;
    stitched.chains[c].clear();
  }
  return true;
}

// Bounds the corners of the listed border chains only, not the interior of the shell. A shell
// whose listed chains hold no pairs keeps the empty rectangle.
UVRect ShellChainRect(const ShellChainIndex& index, const std::vector<BorderRun>& runs, uint32_t shell,
                      const MeshvaneVector2<float>* texCoords) {
  UVRect rect = EmptyUVRect();
  for (const ChainRef chain : index.Values(shell)) {
    for (const CornerPair& pair : runs[chain.run].chains[chain.chain]) {
      ExpandUVRect(rect, texCoords[pair.a]);
      ExpandUVRect(rect, texCoords[pair.b]);
    }
  }
  return rect;
}

// Gives the smaller side over the larger of the rectangle around both inputs, from 0 to 1. A union
// 3 wide and 1 high gives about 0.33, one of 2 by 2 gives 1.
double Squareness(const UVRect& a, const UVRect& b) {
  const double width = double(std::max(a.maxU, b.maxU)) - std::min(a.minU, b.minU);
  const double height = double(std::max(a.maxV, b.maxV)) - std::min(a.minV, b.minV);
  const double larger = std::max(width, height);
  // A union without extent (or a NaN one) counts as the least square, so the order stays strict.
  return larger > 0.0 ? std::min(width, height) / larger : 0.0;
}

}  // namespace

std::vector<CornerPair> CollectShellBorderPairs(const ShellChainIndex& index, const std::vector<BorderRun>& runs,
                                                uint32_t shell, uint32_t run, uint32_t chain) {
  std::vector<CornerPair> pairs;
  for (const ChainRef listed : index.Values(shell)) {
    if (listed == ChainRef{run, chain}) continue;
    // A chain emptied by an earlier stitch can still be listed under its old shell; it simply adds
    // no pairs.
    const BorderChain& chainPairs = runs[listed.run].chains[listed.chain];
    pairs.insert(pairs.end(), chainPairs.begin(), chainPairs.end());
  }
  return pairs;
}

bool SegmentsCrossShellBorder(const std::vector<CornerPair>& border, const MeshvaneVector2<float>* texCoords,
                              const std::vector<TexCoordSegment>& segments, float tolerance) {
  for (const CornerPair& pair : border) {
    const Point p = Widen(texCoords[pair.a]), q = Widen(texCoords[pair.b]);
    const double minU = std::min(p.x, q.x), maxU = std::max(p.x, q.x);
    const double minV = std::min(p.y, q.y), maxV = std::max(p.y, q.y);
    const Point pq = q - p;
    const double length = std::sqrt(pq.x * pq.x + pq.y * pq.y);
    // A border pair of zero length gets a zero direction to avoid dividing by zero. It never
    // reports a crossing, because g and h below are then both 0 and the pair is skipped.
    const Point direction = length > 0.0 ? Point(pq.x / length, pq.y / length) : Point(0.0, 0.0);
    for (const TexCoordSegment& segment : segments) {
      const Point& a = segment.start;
      const Point& c = segment.end;
      if ((a.x < minU && c.x < minU) || (a.x > maxU && c.x > maxU) || (a.y < minV && c.y < minV) ||
          (a.y > maxV && c.y > maxV)) {
        continue;
      }
      // Borders that meet in a common corner are not a crossing. The comparison is exact, so ends
      // that differ only by rounding go on to the test below, where the tolerance along the pair
      // applies.
      if (p == c || q == a || p == a || q == c) continue;
      // g and h tell on which side of the line through p and q the ends c and a lie. Equal signs
      // mean that the segment stays on one side. Equal values mean that it runs parallel, which
      // also keeps g - h from being zero in the division below. An end exactly on the line gives 0
      // and is still tested.
      const double g = Cross(pq, c - p), h = Cross(pq, a - p);
      if (g * h > 0.0 || g == h) continue;
      const Point ap = a - p, cp = c - p;
      // The crossing point relative to p, weighted by the two side values. With p (0,0), q (4,0),
      // a (1,-1) and c (1,1), g is 4 and h is -4, so x is (1,0) and along is 1. With a tolerance
      // of 0.01 that lies between 0.01 and 3.99, so the crossing is reported as false.
      const Point x((g * ap.x - h * cp.x) / (g - h), (g * ap.y - h * cp.y) / (g - h));
      const double along = x.x * direction.x + x.y * direction.y;
      if (tolerance < along && along < length - tolerance) return false;
    }
  }
  return true;
}

bool ComputeSeamTransform(const BorderChain& h, const BorderChain& m, const MeshvaneVector2<float>* texCoords,
                          SimilarityTransform2D& transform) {
  if (h.empty() || m.empty()) return false;
  const Point p0 = Widen(texCoords[m.front().a]), p1 = Widen(texCoords[m.back().b]);
  const Point t0 = Widen(texCoords[h.front().a]), t1 = Widen(texCoords[h.back().b]);
  const Point e = p1 - p0, f = t1 - t0;
  const double squared = e.x * e.x + e.y * e.y;
  // Written as a negated comparison so that a NaN length is refused as well as a zero one.
  if (!(squared > 0.0)) return false;
  // a and b turn and scale e into f. For e (2,0) and f (0,1), a is 0 and b is -0.5; Apply without
  // the offset then takes (2,0) to (0,1), a quarter turn at half size. The determinant is a * a +
  // b * b, so the transform can never mirror a shell. The offsets below then carry p0 onto t0.
  transform.a = (e.x * f.x + e.y * f.y) / squared;
  transform.b = (e.y * f.x - e.x * f.y) / squared;
  transform.tu = t0.x - (transform.a * p0.x + transform.b * p0.y);
  transform.tv = t0.y - (-transform.b * p0.x + transform.a * p0.y);
  return true;
}

bool EvaluateSeamStitch(uint32_t run, uint32_t h, uint32_t otherShell, uint32_t m,
                        const std::vector<CornerPair>& shellBorder, const ShellChainIndex& index,
                        const std::vector<BorderRun>& runs, const MeshvaneVector2<float>* texCoords, float tolerance,
                        SeamStitchCandidate& candidate) {
  SimilarityTransform2D transform;
  if (!ComputeSeamTransform(runs[run].chains[h], runs[run].chains[m], texCoords, transform)) return false;
  const std::vector<CornerPair> otherBorder = CollectShellBorderPairs(index, runs, otherShell, run, m);
  const std::vector<TexCoordSegment> moved = TransformPairs(otherBorder, texCoords, transform);
  if (!SegmentsCrossShellBorder(shellBorder, texCoords, moved, tolerance)) return false;
  candidate.run = run;
  candidate.chain = h;
  candidate.otherChain = m;
  // The rectangle covers o's moved border without chain m. When m is o's only chain it stays
  // empty, and the merge is then rated by the visited shell's own rectangle.
  candidate.otherRect = EmptyUVRect();
  for (const TexCoordSegment& segment : moved) {
    ExpandUVRect(candidate.otherRect, MeshvaneVector2<float>(float(segment.start.x), float(segment.start.y)));
    ExpandUVRect(candidate.otherRect, MeshvaneVector2<float>(float(segment.end.x), float(segment.end.y)));
  }
  return true;
}

bool IsSquarerMerge(const UVRect& shellRect, const SeamStitchCandidate& x, const SeamStitchCandidate& y) {
  return Squareness(shellRect, x.otherRect) > Squareness(shellRect, y.otherRect);
}

bool StitchShellSeams(MeshvaneMesh& mesh, std::vector<uint32_t>& shellIds, ShellChainIndex& index,
                      std::vector<BorderRun>& runs, uint32_t texCoordSet, float tolerance,
                      const IndexMultimap& vertexCorners, bool stableOrder, uint32_t smallShellLimit,
                      bool normalCheck, bool relaxEachStitch, uint32_t passLimit, IMeshvane* host,
                      const std::function<void(float)>& progress) {
  if (shellIds.empty() || passLimit == 0) return true;
  std::vector<MeshvaneVector2<float>>& texCoords = mesh.WedgeTexCoords[texCoordSet];
  // Ids need not be contiguous: ids 0 and 3 alone give four entries, two of them with no faces.
  const uint32_t shellCount = *std::max_element(shellIds.begin(), shellIds.end()) + 1;
  std::vector<uint64_t> faceCounts(shellCount, 0);
  for (size_t k = 0; k + 2 < shellIds.size(); k += 3) ++faceCounts[shellIds[k]];
  std::vector<uint8_t> done(shellCount, 0);
  std::vector<uint32_t> order(shellCount);
  for (uint32_t s = 0; s < shellCount; ++s) order[s] = s;
  // The order is set once from the initial face counts. Merges change faceCounts later but do not
  // reorder the visits.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return faceCounts[a] > faceCounts[b]; });

  StitchContext context{mesh, shellIds, index, runs, texCoordSet, tolerance, vertexCorners, relaxEachStitch, host,
                        std::vector<std::vector<uint32_t>>(shellCount), ShellJournal()};
  // Visiting corners in increasing order is what makes every list ascending from the start.
  for (uint32_t k = 0; k < shellIds.size(); ++k) context.shellCorners[shellIds[k]].push_back(k);
  std::vector<SeamStitchCandidate> candidates;
  for (uint32_t pass = 0; pass < passLimit; ++pass) {
    bool changed = false;
    uint32_t visited = 0;
    for (const uint32_t s : order) {
      // A shell is marked done only after a successful relax in the mode that relaxes once per
      // shell. From then on it is neither visited again nor picked as the shell to move.
      if (done[s]) continue;
      // Each pass covers an equal share of the range. With 10 shells, 5 visited, in the second of
      // 4 passes, the value is (0.5 + 1) / 4 = 0.375.
      const float progressValue = (float(visited) / float(shellCount) + float(pass)) / float(passLimit);
      ++visited;
      const UVRect shellRect = ShellChainRect(index, runs, s, texCoords.data());

      candidates.clear();
      for (const ChainRef listed : index.Values(s)) {
        const BorderRun& run = runs[listed.run];
        const BorderChain& h = run.chains[listed.chain];
        // A run with one chain has nothing facing it. A chain whose ends meet is skipped as well:
        // the transform maps end to end, so it would shrink the other shell to almost a point.
        if (run.chains.size() <= 1 || h.empty() || !run.chainOpen[listed.chain] ||
            TexCoordsMatch(texCoords[h.front().a], texCoords[h.back().b], tolerance)) {
          continue;
        }
        const std::vector<CornerPair> shellBorder = CollectShellBorderPairs(index, runs, s, listed.run, listed.chain);
        for (uint32_t m = 0; m < run.chains.size(); ++m) {
          const BorderChain& other = run.chains[m];
          const uint32_t o = run.chainShells[m];
          // The bound on o has to come before done and faceCounts are read with it. Equal chain
          // lengths are needed because corners are later snapped pair by pair.
          if (!run.chainOpen[m] || o == s || o >= shellCount || done[o] || faceCounts[o] > smallShellLimit ||
              other.size() != h.size() || other.empty()) {
            continue;
          }
          // Where the corners of each pair lie in one face, this accepts only chains that walk
          // their faces in opposite corner directions, as two faces do along a shared edge. Pairs
          // 3 to 4 and 10 to 9 give 6 and pass; pairs 3 to 4 and 9 to 10 give 4 and are refused.
          // Adding 6 keeps the sum positive for the remainder.
          const int64_t turn = int64_t(h[0].a) + other[0].a - h[0].b - other[0].b + 6;
          if (turn % 3 != 0) continue;
          if (normalCheck && ChainNormalsDiffer(listed.run, listed.chain, m, runs, mesh, tolerance)) continue;
          SeamStitchCandidate candidate;
          if (EvaluateSeamStitch(listed.run, listed.chain, o, m, shellBorder, index, runs, texCoords.data(), tolerance,
                                 candidate)) {
            candidates.push_back(candidate);
          }
        }
      }
      const auto squarer = [&](const SeamStitchCandidate& x, const SeamStitchCandidate& y) {
        return IsSquarerMerge(shellRect, x, y);
      };
      if (stableOrder) {
        std::stable_sort(candidates.begin(), candidates.end(), squarer);
      } else {
        std::sort(candidates.begin(), candidates.end(), squarer);
      }

      // The journal starts with s's coordinates, which the relax below may change; the stitches add
      // what they change. Without a candidate nothing is journalled: a refused relax changes
      // nothing.
      context.journal.Clear();
      if (!candidates.empty()) context.SaveTexCoords(s);
      bool success = true;
      for (const SeamStitchCandidate& candidate : candidates) {
        if (progress) progress(progressValue);
        const BorderRun& run = runs[candidate.run];
        // An earlier stitch of this visit may have closed either chain, which leaves it without
        // pairs.
        if (!run.chainOpen[candidate.chain] || !run.chainOpen[candidate.otherChain]) continue;
        // Owner and border are read afresh, since a stitch hands the open chains of the merged
        // shell to s. The values seen while gathering candidates can be out of date by now.
        const uint32_t o = run.chainShells[candidate.otherChain];
        const std::vector<CornerPair> shellBorder =
            CollectShellBorderPairs(index, runs, s, candidate.run, candidate.chain);
        if (!ApplySeamStitch(context, candidate, s, o, shellBorder)) continue;
        faceCounts[s] += faceCounts[o];
        faceCounts[o] = 0;
        changed = true;
      }
      // changed belongs to the whole pass, not to this visit, so once a stitch has succeeded, a
      // shell visited later in the pass is relaxed even if it gained nothing itself.
      if (changed && !relaxEachStitch) {
        IndexSet pinned;
        AddShellChainCorners(index, runs, s, pinned);
        success = ReflattenFaces(host, mesh, context.ShellFaces(s), pinned, texCoordSet, tolerance);
        if (success) done[s] = 1;
      }
      // Only the relax once per shell can clear success. When every stitch is relaxed, a failure
      // has already been undone inside ApplySeamStitch and the earlier stitches stay.
      if (!success) context.UndoJournal();
    }
    // A pass without a single stitch ends the work before passLimit is reached.
    if (!changed) break;
  }
  return true;
}

}  // namespace Meshvane
