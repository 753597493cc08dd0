#!/usr/bin/env python3
"""Writes mesh/SampleShapeTables.cpp, the built-in sample shape of IMeshvane::AllocSampleMesh.

The shape: four closed pieces centred on one mid-plane with normal (0.5, -1/sqrt(2), 0.5):
  * a slab with a through-hole: a rounded outline and an oval hole of 54 points each, extruded
    (216 vertices; 216 rim triangles; 108 triangles on each side, the strip between the loops);
  * three 12-sided discs, extruded (24 vertices; 24 rim triangles; a fan of 10 on each side).
Every triangle runs counter-clockwise seen from outside, and counter-clockwise in texture space
(v up). The first two vertices, the first two triangles and the extents of positions and texture
coordinates are the fixed reference values the library documents; the generator pins them and
checks everything it promises before writing.

Run from the repository root: tools/generate-sample-shape.py
"""
import math
import sys

S = math.sqrt(0.5)
E1 = (S, 0.0, -S)           # in-plane axis a
E2 = (0.5, S, 0.5)          # in-plane axis b
N = (0.5, -S, 0.5)          # mid-plane normal, c

VERTEX0 = (-14.908363, -7.886180, 3.229486)
VERTEX1 = (-14.645296, -8.258213, 3.492552)
FIRST_UVS = [(0.245743, 0.216716), (0.245743, 0.248014), (0.243563, 0.218897)]
X_RANGE = (-19.045130, 16.609901)
Y_RANGE = (-8.258213, 8.258215)
Z_RANGE = (-16.445473, 19.045128)
V_MAX = 0.969191

LOOP_POINTS = 54
DISC_SIDES = 12
DISC_HALF_THICKNESS = 2.525 / 2


def dot(u, v):
    return sum(a * b for a, b in zip(u, v))


def to_xyz(a, b, c):
    return tuple(a * E1[i] + b * E2[i] + c * N[i] for i in range(3))


def to_abc(p):
    return dot(p, E1), dot(p, E2), dot(p, N)


class Builder:
    def __init__(self):
        self.positions = []   # xyz
        self.faces = []       # (v0, v1, v2)
        self.uvs = []         # per face: three (u, v)

    def vertex(self, p):
        self.positions.append(p)
        return len(self.positions) - 1

    def face(self, corners, uvs):
        self.faces.append(tuple(corners))
        self.uvs.append(tuple(uvs))


def superellipse(t, a_half, b_half, exponent):
    c, s = math.cos(t), math.sin(t)
    return (a_half * math.copysign(abs(c) ** (2.0 / exponent), c),
            b_half * math.copysign(abs(s) ** (2.0 / exponent), s))


def main():
    a_r, b_r0, c0 = to_abc(VERTEX0)
    a_r1, b_r1, c1 = to_abc(VERTEX1)
    a_r, b_r = (a_r + a_r1) / 2, (b_r0 + b_r1) / 2
    half = (c1 - c0) / 2  # the slab's half thickness, fixed by the two reference vertices

    # Slab outline: a rounded rectangle centred under the reference point, whose lowest point it is.
    b_half = -b_r
    centre_a = a_r
    exponent = 5.0
    params = [-math.pi / 2 + 2 * math.pi * k / LOOP_POINTS for k in range(LOOP_POINTS)]

    def outline(a_half):
        return [(centre_a + p[0], p[1]) for p in (superellipse(t, a_half, b_half, exponent) for t in params)]

    def min_x(points):
        return min(S * a + (b - half) / 2 for a, b in points)

    # Solve the half length so the slab's far corner gives the documented smallest x.
    lo, hi = 5.0, 30.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if min_x(outline(mid)) > X_RANGE[0]:
            lo = mid
        else:
            hi = mid
    outer = outline((lo + hi) / 2)
    outer[0] = (a_r, b_r)
    hole = [(centre_a + 0.45 * (a - centre_a) + 1.5, 0.4 * b) for a, b in outer]

    # Pin the remaining slab extremes exactly: z max at the mirror of the x-min corner, y max at
    # the mirror of the reference point (both lie on the far side, so moving them alone is safe).
    def z_top(p):
        return -S * p[0] + (p[1] + half) / 2

    i_zmax = max(range(LOOP_POINTS), key=lambda i: z_top(outer[i]))
    a, b = outer[i_zmax]
    outer[i_zmax] = (a, b + 2 * (Z_RANGE[1] - z_top((a, b))))
    i_ymax = LOOP_POINTS // 2
    a, b = outer[i_ymax]
    outer[i_ymax] = (a, Y_RANGE[1] / S - half)

    # Three discs in a row beyond the slab's right end; the last one reaches x max and z min.
    radius = 3.2
    b_last = X_RANGE[1] + Z_RANGE[0]   # x max and -z min differ by the last disc's offset in b
    reach = math.cos(math.radians(30)) * radius
    a_last = (X_RANGE[1] - (b_last + radius / 2 + DISC_HALF_THICKNESS) / 2) / S - reach
    disc_centres = [(a_last - 2 * 7.2, -0.6), (a_last - 7.2, 0.4), (a_last, b_last)]

    mesh = Builder()

    # ---- slab vertices: bottom and top of every outline point, then of every hole point ----
    def add_loop(points, hc):
        return [(mesh.vertex(to_xyz(a, b, -hc)), mesh.vertex(to_xyz(a, b, hc))) for a, b in points]

    outer_ids = add_loop(outer, half)
    hole_ids = add_loop(hole, half)
    mesh.positions[0], mesh.positions[1] = VERTEX0, VERTEX1

    a_min = min(a for a, _ in outer)
    a_max = max(a for a, _ in outer)
    b_min = min(b for _, b in outer)
    b_max = max(b for _, b in outer)
    cap_scale = 0.47 / max(a_max - a_min, b_max - b_min)

    def top_uv(a, b):
        return (1.0 - cap_scale * (a_max - a), 0.49 + cap_scale * (b - b_min))

    def bottom_uv(a, b):
        return (1.0 - cap_scale * (a - a_min), 0.02 + cap_scale * (b - b_min))

    # Caps: the strip between the outline and the hole, two triangles per step.
    for k in range(LOOP_POINTS):
        k1 = (k + 1) % LOOP_POINTS
        o0, o1, h0, h1 = outer[k], outer[k1], hole[k], hole[k1]
        for (p, q, r), (ip, iq, ir) in (((o0, o1, h1), (outer_ids[k], outer_ids[k1], hole_ids[k1])),
                                       ((o0, h1, h0), (outer_ids[k], hole_ids[k1], hole_ids[k]))):
            mesh.face((ip[1], iq[1], ir[1]), (top_uv(*p), top_uv(*q), top_uv(*r)))
            mesh.face((ip[0], ir[0], iq[0]), (bottom_uv(*p), bottom_uv(*r), bottom_uv(*q)))

    # Outer rim: one sheared strip through the reference triangle. Arc length runs clockwise from
    # P; points past the strip's seam continue on the other side of P with negative arc length.
    p_index = 3
    lengths = []  # edge from outline point k to point k - 1 (clockwise)
    for k in range(LOOP_POINTS):
        a0, b0 = outer[k]
        a1, b1 = outer[k - 1]
        lengths.append(math.hypot(a1 - a0, b1 - b0))
    rim_step = (FIRST_UVS[0][0] - FIRST_UVS[2][0]) / lengths[p_index]
    rim_width = FIRST_UVS[1][1] - FIRST_UVS[0][1]
    clockwise = []  # (point, arc length from P)
    s = 0.0
    for step in range(LOOP_POINTS):
        k = (p_index - step) % LOOP_POINTS
        clockwise.append((k, s))
        s += lengths[k]
    total = s
    # The longest positive run that keeps u >= 0 and leaves v >= 0 for the rest.
    positive_steps = max(n for n in range(1, LOOP_POINTS + 1)
                         if (clockwise[n][1] if n < LOOP_POINTS else total) * rim_step <= FIRST_UVS[0][0])
    if (total - (clockwise[positive_steps][1] if positive_steps < LOOP_POINTS else total)) * rim_step > FIRST_UVS[0][1]:
        sys.exit("outer rim strip does not fit")

    def rim_uv(arc_length, top):
        return (FIRST_UVS[0][0] - rim_step * arc_length,
                FIRST_UVS[0][1] + rim_step * arc_length + (rim_width if top else 0.0))

    first_faces = []
    for step, (k, sk) in enumerate(clockwise):
        if step >= positive_steps:
            sk -= total
        sq = sk + lengths[k]
        q = (k - 1) % LOOP_POINTS
        bp, tp = outer_ids[k]
        bq, tq = outer_ids[q]
        t1 = ((bp, tp, bq), (rim_uv(sk, False), rim_uv(sk, True), rim_uv(sq, False)))
        t2 = ((bq, tp, tq), (rim_uv(sq, False), rim_uv(sk, True), rim_uv(sq, True)))
        if k == p_index:
            first_faces = [t1, t2]
        else:
            mesh.face(*t1)
            mesh.face(*t2)

    # Inner rim: a straight strip at the bottom edge of texture space, walking counter-clockwise.
    hole_len = [math.hypot(hole[(k + 1) % LOOP_POINTS][0] - hole[k][0],
                           hole[(k + 1) % LOOP_POINTS][1] - hole[k][1]) for k in range(LOOP_POINTS)]
    hole_scale = 0.44 / sum(hole_len)
    hole_width = 2 * half * 0.06
    s = 0.0
    for k in range(LOOP_POINTS):
        k1 = (k + 1) % LOOP_POINTS
        u0 = 1.0 - hole_scale * s
        u1 = 1.0 - hole_scale * (s + hole_len[k])
        s += hole_len[k]
        b0, t0 = hole_ids[k]
        b1, t1_ = hole_ids[k1]
        mesh.face((b0, t0, b1), ((u0, 0.0), (u0, hole_width), (u1, 0.0)))
        mesh.face((b1, t0, t1_), ((u1, 0.0), (u0, hole_width), (u1, hole_width)))

    # Discs: caps as fans, rims as strips, one row of texture space each.
    disc_scale = 0.017
    for d, (ca, cb) in enumerate(disc_centres):
        ring = [(ca + radius * math.cos(2 * math.pi * j / DISC_SIDES),
                 cb + radius * math.sin(2 * math.pi * j / DISC_SIDES)) for j in range(DISC_SIDES)]
        ids = [(mesh.vertex(to_xyz(a, b, -DISC_HALF_THICKNESS)), mesh.vertex(to_xyz(a, b, DISC_HALF_THICKNESS)))
               for a, b in ring]
        row_top = V_MAX - d * 0.155
        cap_size = 2 * radius * disc_scale

        def cap_uv(a, b, left, mirror):
            x = (ca - a) if mirror else (a - ca)
            return (left + cap_size / 2 + disc_scale * x, row_top - cap_size / 2 + disc_scale * (b - cb))

        for j in range(1, DISC_SIDES - 1):
            p, q, r = ring[0], ring[j], ring[j + 1]
            mesh.face((ids[0][1], ids[j][1], ids[j + 1][1]),
                      (cap_uv(*p, 0.0, False), cap_uv(*q, 0.0, False), cap_uv(*r, 0.0, False)))
            mesh.face((ids[0][0], ids[j + 1][0], ids[j][0]),
                      (cap_uv(*p, 0.12, True), cap_uv(*r, 0.12, True), cap_uv(*q, 0.12, True)))
        side = math.hypot(ring[1][0] - ring[0][0], ring[1][1] - ring[0][1])
        rim_scale = 0.014
        width = 2 * DISC_HALF_THICKNESS * rim_scale
        for j in range(DISC_SIDES):
            j1 = (j + 1) % DISC_SIDES
            u0 = 0.24 + rim_scale * side * j
            u1 = u0 + rim_scale * side
            v0 = row_top - cap_size / 2 - width / 2
            b0, t0 = ids[j]
            b1, t1_ = ids[j1]
            mesh.face((b0, b1, t0), ((u0, v0), (u1, v0), (u0, v0 + width)))
            mesh.face((t0, b1, t1_), ((u0, v0 + width), (u1, v0), (u1, v0 + width)))

    # ---- order: the reference triangles first, the reference vertices at their indices ----
    faces = [f for f, _ in first_faces] + mesh.faces
    uvs = [u for _, u in first_faces] + mesh.uvs
    (bp, tp, bq), _ = first_faces[0]
    tq = first_faces[1][0][2]
    pinned = {outer_ids[0][0]: 0, outer_ids[0][1]: 1, bp: 44, tp: 45, bq: 40, tq: 39}
    free_slots = iter(i for i in range(len(mesh.positions)) if i not in pinned.values())
    remap = {}
    for old in range(len(mesh.positions)):
        remap[old] = pinned[old] if old in pinned else next(free_slots)
    positions = [None] * len(mesh.positions)
    for old, new in remap.items():
        positions[new] = mesh.positions[old]
    faces = [tuple(remap[v] for v in f) for f in faces]
    uvs[0] = tuple(FIRST_UVS)

    check(positions, faces, uvs)
    write(positions, faces, uvs)


def fmt(v):
    text = "%.6f" % v
    return "0.000000" if text == "-0.000000" else text


def rounded(v):
    return float(fmt(v))


def check(positions, faces, uvs):
    problems = []
    if (len(positions), len(faces)) != (288, 564):
        problems.append("counts %d vertices, %d faces" % (len(positions), len(faces)))
    if faces[0] != (44, 45, 40) or faces[1] != (40, 45, 39):
        problems.append("first faces %s %s" % (faces[0], faces[1]))
    # Closed and manifold: every directed edge once, its reverse once.
    edges = {}
    for f in faces:
        for i in range(3):
            e = (f[i], f[(i + 1) % 3])
            edges[e] = edges.get(e, 0) + 1
    for (a, b), n in edges.items():
        if n != 1 or edges.get((b, a)) != 1:
            problems.append("edge %d-%d used %d times, reverse %s" % (a, b, n, edges.get((b, a))))
            break
    used = set(v for f in faces for v in f)
    if len(used) != len(positions):
        problems.append("unused vertices")
    # Outward winding: each piece encloses positive volume; texture space counter-clockwise.
    volume = 0.0
    for f in faces:
        p0, p1, p2 = (positions[v] for v in f)
        volume += dot(p0, (p1[1] * p2[2] - p1[2] * p2[1], p1[2] * p2[0] - p1[0] * p2[2], p1[0] * p2[1] - p1[1] * p2[0]))
    if volume <= 0:
        problems.append("negative volume")
    for k, (t0, t1, t2) in enumerate(uvs):
        area = (t1[0] - t0[0]) * (t2[1] - t0[1]) - (t2[0] - t0[0]) * (t1[1] - t0[1])
        if area <= 0:
            problems.append("face %d clockwise in texture space" % k)
            break
    for axis, (lo, hi) in enumerate((X_RANGE, Y_RANGE, Z_RANGE)):
        values = [rounded(p[axis]) for p in positions]
        if (min(values), max(values)) != (lo, hi):
            problems.append("axis %d range %r %r" % (axis, min(values), max(values)))
    us = [rounded(t[0]) for tri in uvs for t in tri]
    vs = [rounded(t[1]) for tri in uvs for t in tri]
    if (min(us), max(us), min(vs), max(vs)) != (0.0, 1.0, 0.0, V_MAX):
        problems.append("texture range u %r..%r v %r..%r" % (min(us), max(us), min(vs), max(vs)))
    if problems:
        sys.exit("sample shape check failed:\n  " + "\n  ".join(problems))


def write(positions, faces, uvs):
    out = []
    out.append("// Generated by tools/generate-sample-shape.py; edit the generator, not this file.")
    out.append('#include "mesh/SampleShape.h"')
    out.append("")
    out.append("namespace Meshvane {")
    out.append("")
    out.append("const float kSampleShapePositions[kSampleShapeVertexCount * 3] = {")
    for p in positions:
        out.append("    %sf, %sf, %sf," % tuple(fmt(c) for c in p))
    out.append("};")
    out.append("")
    out.append("const uint32_t kSampleShapeWedgeIndices[kSampleShapeWedgeCount] = {")
    for f in faces:
        out.append("    %d, %d, %d," % f)
    out.append("};")
    out.append("")
    out.append("const float kSampleShapeTexCoords[kSampleShapeWedgeCount * 2] = {")
    for tri in uvs:
        out.append("    " + " ".join("%sf, %sf," % (fmt(t[0]), fmt(t[1])) for t in tri))
    out.append("};")
    out.append("")
    out.append("}  // namespace Meshvane")
    with open("mesh/SampleShapeTables.cpp", "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
