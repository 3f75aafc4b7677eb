// The line's light per sensor column: its pieces and their mirror images as Gaussian components, grouped into
// layers, and each column's truth and flags.
#include "SceneRenderer.h"

#include "ColumnsStage.h"
#include "SceneRendererParts.h"
#include "SceneStage.h"
#include "TraceStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

using namespace scene;

namespace {

constexpr uint32_t kGhostKey = 0x80000000u;
// Rows over which the surface's line may run inside one column before its centre depends on the finder.
constexpr double kSpreadRows = 2.0;
// A centre moved further than this (px) by light coming back from below a translucent surface is flagged: a
// finder weighs that light with the surface's.
constexpr double kBelowShift = 0.05;
// A glossy lobe wider than this (rows) is spread so thin that no sensor sees it above its noise.
constexpr double kWidestLobe = 80.0;

} // namespace

// The light of the stretch a..b, cut at the column borders: each piece stays inside its column's width.
void SceneFrameGenerator::ColumnsStage::addPieces(const Hit& a, const Hit& b, uint32_t key, bool ghost, double scale) {
    const double du = b.u - a.u;
    const double lo = std::min(a.u, b.u), hi = std::max(a.u, b.u);
    if (!(hi >= -0.5) || !(lo < geo.sensorW - 0.5)) return;
    const int c0 = std::max(0, int(std::floor(lo + 0.5)));
    const int c1 = std::min(geo.sensorW - 1, int(std::floor(hi + 0.5)));
    const double dphi = std::fabs(b.phi - a.phi);
    const int material = scene.materialId(a.solid);
    for (int c = c0; c <= c1; ++c) {
        double t0 = 0.0, t1 = 1.0;
        if (std::fabs(du) > 1e-12) {
            double ta = (c - 0.5 - a.u) / du, tb = (c + 0.5 - a.u) / du;
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(0.0, ta);
            t1 = std::min(1.0, tb);
        }
        if (!(t1 > t0)) continue;
        const double tm = 0.5 * (t0 + t1);
        auto at = [&](double x, double y, double t) { return x + (y - x) * t; };
        const double power = geo.powerScale * at(a.shade, b.shade, tm) * dphi * (t1 - t0) * scale;
        if (!(power > 0.0)) continue;
        const double share = at(a.ssShare, b.ssShare, tm);
        const double v = at(a.v, b.v, tm);
        Piece p;
        p.col = c;
        p.key = key;
        p.light = {float(v), float(at(a.sigma, b.sigma, tm)), float(power * (1.0 - share))};
        p.below = {float(v + at(a.ssShift, b.ssShift, tm)), float(at(a.ssSigma, b.ssSigma, tm)), float(power * share)};
        p.vSurface = v;
        p.weight = power;
        const double va = at(a.v, b.v, t0), vb = at(a.v, b.v, t1);
        p.vLo = float(std::min(va, vb));
        p.vHi = float(std::max(va, vb));
        p.run = ghost ? -1 : a.run;
        p.solid = a.solid;
        p.material = material;
        p.ghost = ghost;
        p.rowsPerMm = float(at(a.rowsPerMm, b.rowsPerMm, tm));
        p.xObj = float(at(a.p[0], b.p[0], tm));
        p.camDist = at(a.camDist, b.camDist, tm);
        pieces.push_back(p);
        pieceCol.push_back(c);
        pieceKey.push_back(key);
        freshColumn[size_t(c)] = 1;
    }
}

void SceneFrameGenerator::ColumnsStage::buildComponents() {
    std::swap(pieces, lastPieces);
    std::swap(pieceStart, lastPieceStart);
    std::swap(pieceCol, lastPieceCol);
    std::swap(pieceKey, lastPieceKey);
    pieces.clear();
    pieceCol.clear();
    pieceKey.clear();
    pieceStart.resize(TraceStage::kRays + 1);
    freshColumn.assign(size_t(geo.sensorW), 0);
    const int n = int(trace.verts.size());
    for (int i = 0; i < TraceStage::kRays; ++i) {
        if (trace.stretchKept[size_t(i)]) {
            // A run of kept stretches in one copy.
            int j = i + 1;
            while (j < TraceStage::kRays && trace.stretchKept[size_t(j)]) ++j;
            const int k0 = lastPieceStart[size_t(i)], k1 = lastPieceStart[size_t(j)];
            const int shift = int(pieces.size()) - k0;
            for (int q = i; q < j; ++q) pieceStart[size_t(q)] = lastPieceStart[size_t(q)] + shift;
            pieces.insert(pieces.end(), lastPieces.begin() + k0, lastPieces.begin() + k1);
            pieceCol.insert(pieceCol.end(), lastPieceCol.begin() + k0, lastPieceCol.begin() + k1);
            pieceKey.insert(pieceKey.end(), lastPieceKey.begin() + k0, lastPieceKey.begin() + k1);
            i = j - 1;
            continue;
        }
        pieceStart[size_t(i)] = int(pieces.size());
        const int k1 = std::min(trace.vertStart[size_t(i + 1)], n - 1);
        for (int k = trace.vertStart[size_t(i)]; k < k1; ++k) {
            const Hit& a = trace.verts[size_t(k)];
            const Hit& b = trace.verts[size_t(k + 1)];
            if (a.run < 0 || a.run != b.run) continue;
            addPieces(a, b, (uint32_t(a.run) << 12) | uint32_t(a.solid + 2), false, 1.0);
        }
    }
    pieceStart[size_t(TraceStage::kRays)] = int(pieces.size());
}

// Mirror images of the line in shiny faces and in the floor: the camera looks into the face and sees the lit
// line behind it, sharp in the share the face's roughness leaves as a mirror, the rest spread in a glossy lobe.
// Only the first reflection is drawn.
void SceneFrameGenerator::ColumnsStage::addGhosts() {
    if (!(fx.ghosts > 0.0) || trace.base.empty()) return;
    mirrors.clear();
    const double width = geo.xRight - geo.xLeft;
    const SceneStage::Ground& ground = scene.ground;
    const Material& floorMaterial = materialInfo(ground.material);
    const double ksFloor = std::min(1.0, floorMaterial.specular * fx.ghosts);
    if (ksFloor > 0.005)
        mirrors.push_back(
            {{{ground.n[0], ground.n[1], ground.n[2]}, ground.d}, -1, -1, ksFloor, floorMaterial.roughness});
    for (size_t i = 0; i < scene.solids.size(); ++i) {
        const Solid& s = scene.solids[i];
        if (s.cylinder || geo.planeY < s.yMin - 0.25 * width || geo.planeY > s.yMax + 0.25 * width) continue;
        const Material& sm = materialInfo(s.material);
        const double ks = std::min(1.0, sm.specular * fx.ghosts);
        if (ks <= 0.005) continue;
        for (int j = 0; j < s.planeCount; ++j)
            if (dot(s.planes[j].n, geo.camCentre) > s.planes[j].d)
                mirrors.push_back({s.planes[j], int(i), j, ks, sm.roughness});
    }
    const double rowsPerRad = geo.cal.cameraMatrix[4];
    const ModelTraits& traits = modelTraits(geo.model);
    std::vector<Hit>& image = mirrored;
    std::vector<unsigned char>& ok = mirroredOk;
    image.resize(trace.base.size());
    ok.resize(trace.base.size());
    std::fill(ok.begin(), ok.end(), 0);
    const double step = (geo.phiMax - geo.phiMin) / (TraceStage::kRays - 1);
    for (size_t mi = 0; mi < mirrors.size(); ++mi) {
        const Mirror& m = mirrors[mi];
        const double camSide = m.plane.d - dot(m.plane.n, geo.camCentre);
        double box[4] = {-HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL};
        if (m.solid >= 0) faceImageBounds(scene.solids[size_t(m.solid)], m.face, geo.camCentre, geo.planeY, box);
        if (!(box[0] <= box[1])) continue;
        int r0 = 0, r1 = TraceStage::kRays - 1;
        fanRaysThrough(box, geo.phiMin, step, TraceStage::kRays, &r0, &r1);
        size_t kLo = trace.base.size(), kHi = 0;
        for (int r = r0; r <= r1; ++r) {
            const size_t k = size_t(r);
            const TraceStage::BasePoint& lp = trace.basePoints[k];
            if (!lp.lit || lp.solid == m.solid) continue;
            if (lp.p[0] < box[0] || lp.p[0] > box[1] || lp.p[2] < box[2] || lp.p[2] > box[3]) continue;
            const double s = dot(m.plane.n, lp.p) - m.plane.d;
            if (s <= 1e-6) continue;
            const Hit& h = trace.base[k];
            const double virt[3] = {h.p[0] - 2.0 * s * m.plane.n[0], h.p[1] - 2.0 * s * m.plane.n[1],
                                    h.p[2] - 2.0 * s * m.plane.n[2]};
            const double ray[3] = {virt[0] - geo.camCentre[0], virt[1] - geo.camCentre[1], virt[2] - geo.camCentre[2]};
            const double den = dot(m.plane.n, ray);
            if (den == 0.0) continue;
            const double t = camSide / den;
            if (!(t > 0.0 && t < 1.0)) continue;
            const double at[3] = {geo.camCentre[0] + t * ray[0], geo.camCentre[1] + t * ray[1], geo.camCentre[2] + t * ray[2]};
            const double out[3] = {at[0] - h.p[0], at[1] - h.p[1], at[2] - h.p[2]};
            // A surface facing away from the mirror sends it nothing: told before the costlier tests.
            if (!(dot(h.n, out) > 0.0)) continue;
            bool onFace = true;
            if (m.solid >= 0) {
                const Solid& s0 = scene.solids[size_t(m.solid)];
                for (int j = 0; j < s0.planeCount && onFace; ++j)
                    if (j != m.face && dot(s0.planes[j].n, at) > s0.planes[j].d + 1e-6) onFace = false;
            }
            if (!onFace || !trace.visible(at, m.solid) || !scene.segmentClear(at, h.p)) continue;
            const double outLen = std::sqrt(dot(out, out));
            const double cosOut = dot(h.n, out) / outLen;
            if (!(cosOut > 0.0)) continue;
            Hit g = h;
            if (!projectSensor(virt, &g.u, &g.v)) continue;
            const int id = scene.materialId(h.solid);
            const double rho = reflectanceAt(id, h.p[0], h.p[1] - geo.planeY - scene.shiftOf(h.solid));
            const double path = outLen + std::sqrt(dot(ray, ray)) * t;
            const double near = geo.refDist / path;
            g.shade = m.ks * rho * cosOut * near * near;
            if (!h.seen) {
                g.sigma = traits.sigma;
                g.rowsPerMm = 1.0;
            }
            // The glossy lobe rides in the slot of light from below the surface: centred on the mirror image,
            // its rows set by how far a tilt of twice the rms slope moves the image at the line's distance.
            const MirrorSpread spread = mirrorSpread(m.slope, outLen, path, rowsPerRad);
            g.ssShare = 0.0;
            g.ssShift = 0.0;
            g.ssSigma = g.sigma;
            if (spread.sharp < 1.0 && spread.lobeRows < kWidestLobe) {
                g.ssShare = 1.0 - spread.sharp;
                g.ssSigma = std::sqrt(g.sigma * g.sigma + spread.lobeRows * spread.lobeRows);
            } else {
                g.shade *= spread.sharp;
            }
            g.camDist = path;
            image[k] = g;
            ok[k] = 1;
            kLo = std::min(kLo, k);
            kHi = std::max(kHi, k);
        }
        for (size_t k = kLo; k < kHi; ++k) {
            if (!ok[k] || !ok[k + 1] || trace.base[k].face != trace.base[k + 1].face) continue;
            const Hit& a = image[k];
            const Hit& b = image[k + 1];
            if (std::fabs(a.u - b.u) > 40.0 || std::fabs(a.v - b.v) > 40.0) continue;
            addPieces(a, b, kGhostKey | (uint32_t(mi) << 16) | uint32_t(a.face + 2), true, 1.0);
        }
        if (kLo <= kHi) std::fill(ok.begin() + ptrdiff_t(kLo), ok.begin() + ptrdiff_t(kHi) + 1, 0);
    }
}

// Groups the pieces into layers per column, merges neighbouring pieces of one surface, and derives the truth
// and the ambiguity flags of every column. A column whose pieces are the last frame's (but for where their
// surfaces have travelled) keeps its layers and truth.
void SceneFrameGenerator::ColumnsStage::computeTruth(int lo, int hi, const RegionRows& rows) {
    sortPieces();
    const size_t W = size_t(geo.sensorW);
    ColumnsStage::Inputs in;
    in.calibration = geo.prepared;
    in.rows = rows;
    advance(in, lo, hi);
    const bool keep = keepable(W) && lastPieceCount.size() == W + 1;
    now.comps.clear();
    now.layers.clear();
    now.layerPiece.clear();
    now.colStart.resize(W + 1);
    now.truthV.resize(W);
    now.truthP.resize(W * 3);
    now.spread.resize(W);
    now.others.resize(W * kOtherLayers);
    now.lineLight.resize(W);
    now.besideLight.resize(W);
    truthFlags.assign(W, 0);
    now.colStart[0] = 0;
    for (size_t c = 0; c < W; ++c) {
        const int col = int(c);
        if (col < now.lo || col > now.hi) {
            now.colStart[c + 1] = int(now.layers.size());
            now.truthV[c] = std::numeric_limits<double>::quiet_NaN();
            std::fill_n(&now.truthP[3 * c], 3, 0.0);
            std::fill_n(&now.others[c * kOtherLayers], kOtherLayers, std::numeric_limits<float>::quiet_NaN());
            now.spread[c] = 0.0f;
            now.lineLight[c] = now.besideLight[c] = 0.0f;
            continue;
        }
        if (keep && col >= last.lo && col <= last.hi && sameColumn(c)) {
            size_t e = c + 1;
            const size_t end = size_t(std::min(now.hi, last.hi));
            while (e <= end && sameColumn(e)) ++e;
            keepColumns(c, e);
            c = e - 1;
            continue;
        }
        buildLayers(c);
        now.colStart[c + 1] = int(now.layers.size());
        now.truthV[c] = std::numeric_limits<double>::quiet_NaN();
        std::fill_n(&now.truthP[3 * c], 3, 0.0);
        std::fill_n(&now.others[c * kOtherLayers], kOtherLayers, std::numeric_limits<float>::quiet_NaN());
        now.lineLight[c] = now.besideLight[c] = 0.0f;
        truthOfColumn(c);
    }
    now.flags.assign(truthFlags.begin(), truthFlags.end());
    markEndsAndCorners();
    std::swap(sorted, lastSorted);
    std::swap(pieceCount, lastPieceCount);
    nowValid = true;
}

namespace {

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const SceneFrameGenerator::Component& a, const SceneFrameGenerator::Component& b) {
    return sameBits(a.v, b.v) && sameBits(a.sigma, b.sigma) && sameBits(a.power, b.power);
}

// Everything of a piece that shapes its column's layers and truth; where its surface has travelled, its solid's,
// only moves the surface's patterns.
bool sameLight(const SceneFrameGenerator::Piece& a, const SceneFrameGenerator::Piece& b) {
    return a.key == b.key && a.run == b.run && a.solid == b.solid && a.material == b.material && a.ghost == b.ghost &&
           sameBits(a.light, b.light) && sameBits(a.below, b.below) && sameBits(a.vSurface, b.vSurface) &&
           sameBits(a.weight, b.weight) && sameBits(a.vLo, b.vLo) && sameBits(a.vHi, b.vHi) &&
           sameBits(a.rowsPerMm, b.rowsPerMm) && sameBits(a.xObj, b.xObj) && sameBits(a.camDist, b.camDist);
}

} // namespace

bool SceneFrameGenerator::ColumnsStage::sameColumn(size_t c) const {
    const int b = pieceCount[c], e = pieceCount[c + 1], lb = lastPieceCount[c];
    if (e - b != lastPieceCount[c + 1] - lb) return false;
    // Every piece copied from the last frame's column, and as many as it had: the same pieces in the same order.
    if (!freshColumn[c]) return true;
    for (int i = 0; i < e - b; ++i)
        if (!sameLight(pieces[size_t(sorted[size_t(b + i)])], lastPieces[size_t(lastSorted[size_t(lb + i)])]))
            return false;
    return true;
}

// Columns c0..c1 - 1 as the last frame left them: their layers and components lie one after another there.
void SceneFrameGenerator::ColumnsStage::keepColumns(size_t c0, size_t c1) {
    const int k0 = last.colStart[c0], k1 = last.colStart[c1];
    const int base = int(now.layers.size());
    if (k1 > k0) {
        const int q0 = last.layers[size_t(k0)].first;
        const int q1 = last.layers[size_t(k1 - 1)].first + last.layers[size_t(k1 - 1)].count;
        const int shift = int(now.comps.size()) - q0;
        now.comps.insert(now.comps.end(), last.comps.begin() + q0, last.comps.begin() + q1);
        now.layers.insert(now.layers.end(), last.layers.begin() + k0, last.layers.begin() + k1);
        now.layerPiece.insert(now.layerPiece.end(), last.layerPiece.begin() + k0, last.layerPiece.begin() + k1);
        for (size_t k = size_t(base); k < now.layers.size(); ++k) {
            Layer& l = now.layers[k];
            l.first += shift;
            l.yObj = scene.planeTravel(l.solid);
        }
    }
    for (size_t c = c0; c < c1; ++c) now.colStart[c + 1] = base + last.colStart[c + 1] - k0;
    const size_t n = c1 - c0;
    std::copy_n(&last.truthV[c0], n, &now.truthV[c0]);
    std::copy_n(&last.truthP[3 * c0], 3 * n, &now.truthP[3 * c0]);
    std::copy_n(&last.others[c0 * kOtherLayers], n * kOtherLayers, &now.others[c0 * kOtherLayers]);
    std::copy_n(&last.spread[c0], n, &now.spread[c0]);
    std::copy_n(&last.lineLight[c0], n, &now.lineLight[c0]);
    std::copy_n(&last.besideLight[c0], n, &now.besideLight[c0]);
    std::copy_n(&last.flags[c0], n, &truthFlags[c0]);
}

// Pieces grouped by column (counting sort), each column's pieces by layer keeping their order along the line.
void SceneFrameGenerator::ColumnsStage::sortPieces() {
    const size_t W = size_t(geo.sensorW);
    std::vector<int>& count = pieceCount;
    const size_t n = pieces.size();
    count.assign(W + 1, 0);
    for (size_t k = 0; k < n; ++k) ++count[size_t(pieceCol[k]) + 1];
    for (size_t c = 0; c < W; ++c) count[c + 1] += count[c];
    sorted.resize(n);
    pieceAt.assign(count.begin(), count.end() - 1);
    for (size_t k = 0; k < n; ++k) sorted[size_t(pieceAt[size_t(pieceCol[k])]++)] = int(k);
    for (size_t c = 0; c < W; ++c) {
        const int b = count[c], e = count[c + 1];
        // A stable insertion sort: columns hold few pieces.
        for (int i = b + 1; i < e; ++i) {
            const int p = sorted[size_t(i)];
            const uint32_t key = pieceKey[size_t(p)];
            if (key >= pieceKey[size_t(sorted[size_t(i - 1)])]) continue;
            int j = i;
            for (; j > b && pieceKey[size_t(sorted[size_t(j - 1)])] > key; --j) sorted[size_t(j)] = sorted[size_t(j - 1)];
            sorted[size_t(j)] = p;
        }
    }
}

// A component of a layer: merged into the layer's last one where the two are as good as the same Gaussian.
void SceneFrameGenerator::ColumnsStage::addComponent(Layer* l, int* lastComp, const Component& c) {
    if (!(c.power > 0.0f)) return;
    if (*lastComp >= 0) {
        Component& q = now.comps[size_t(*lastComp)];
        if (std::fabs(q.v - c.v) < 0.2f && std::fabs(q.sigma - c.sigma) < 0.1f * q.sigma) {
            const double w1 = q.power, w2 = c.power, w = w1 + w2;
            const double dv = double(q.v) - double(c.v);
            const double var = (w1 * q.sigma * q.sigma + w2 * c.sigma * c.sigma) / w + w1 * w2 * dv * dv / (w * w);
            q.v = float((w1 * q.v + w2 * c.v) / w);
            q.sigma = float(std::sqrt(var));
            q.power = float(w);
            return;
        }
    }
    *lastComp = int(now.comps.size());
    now.comps.push_back(c);
    ++l->count;
}

// The sorted pieces of a column, one layer per surface (or mirror image): its Gaussian components and the
// power-weighted centre, slope and position of its light.
void SceneFrameGenerator::ColumnsStage::buildLayers(size_t c) {
    const int e = pieceCount[c + 1];
    for (int i = pieceCount[c]; i < e;) {
        int j = i;
        Layer l;
        l.first = int(now.comps.size());
        const Piece& p0 = pieces[size_t(sorted[size_t(i)])];
        l.run = p0.run;
        l.solid = p0.solid;
        l.material = p0.material;
        l.ghost = p0.ghost;
        l.seed = uint32_t(mix(seed ^ (uint64_t(p0.key) << 20) ^ uint64_t(p0.solid + 2)));
        l.camDist = std::numeric_limits<double>::infinity();
        l.vMin = std::numeric_limits<double>::infinity();
        l.vMax = -std::numeric_limits<double>::infinity();
        double vSum = 0.0, rpm = 0.0, x = 0.0;
        int lastLight = -1, lastBelow = -1;
        for (; j < e && pieces[size_t(sorted[size_t(j)])].key == p0.key; ++j) {
            const Piece& p = pieces[size_t(sorted[size_t(j)])];
            const double w = p.weight;
            addComponent(&l, &lastLight, p.light);
            addComponent(&l, &lastBelow, p.below);
            l.power += w;
            vSum += w * p.vSurface;
            rpm += w * p.rowsPerMm;
            x += w * p.xObj;
            l.camDist = std::min(l.camDist, p.camDist);
            l.vMin = std::min(l.vMin, double(p.vLo));
            l.vMax = std::max(l.vMax, double(p.vHi));
        }
        if (l.count > 0 && l.power > 0.0) {
            l.vSurface = vSum / l.power;
            l.vRef = float(l.vSurface);
            l.rowsPerMm = float(rpm / l.power);
            if (std::fabs(l.rowsPerMm) < 1e-6f) l.rowsPerMm = 1e-6f;
            l.xObj = float(x / l.power);
            l.yObj = scene.planeTravel(l.solid);
            now.layers.push_back(l);
            now.layerPiece.push_back(i - pieceCount[c]);
        } else {
            now.comps.resize(size_t(l.first));
        }
        i = j;
    }
}

// The line's ends mark the columns around them; a corner marks its own column where the bend spreads the light
// over more rows than the line is wide.
void SceneFrameGenerator::ColumnsStage::markEndsAndCorners() {
    auto mark = [&](double u, unsigned char f) {
        if (!(u > -2.0 && u < geo.sensorW + 1.0)) return;
        const int c0 = std::max(0, int(std::ceil(u - 1.5))), c1 = std::min(geo.sensorW - 1, int(std::floor(u + 1.5)));
        for (int c = c0; c <= c1; ++c) truthFlags[size_t(c)] |= f;
    };
    for (int e : trace.lineEvents) {
        const size_t k = size_t(e);
        const Hit& h = trace.verts[k];
        if (h.run < 0) continue;
        const bool first = k == 0 || trace.verts[k - 1].run != h.run;
        const bool runEnd = k + 1 == trace.verts.size() || trace.verts[k + 1].run != h.run;
        if (first || runEnd) mark(h.u, h.cosView < 0.25 || h.cosIn < 0.25 ? kTruthLimb : kTruthRunEnd);
        if (runEnd || trace.verts[k + 1].face == h.face) continue;
        const int c = int(std::floor(0.5 * (h.u + trace.verts[k + 1].u) + 0.5));
        if (c >= 0 && c < geo.sensorW && now.spread[size_t(c)] > kSpreadRows) truthFlags[size_t(c)] |= kTruthCorner;
    }
}

// How far the light from below the surface moves the centre a finder takes in column c from the line's surface
// light alone: both centroids over the rows where all the line's light (before speckle) is above a tenth of its
// peak, within the search rows around the truth's centre v that the region delivers.
double SceneFrameGenerator::ColumnsStage::belowShift(size_t c, int l0, int l1, int run, double v,
                                                     const RegionRows& rows) const {
    constexpr int kRows = 2 * int(kSearchRows) + 1;
    double surface[kRows] = {}, below[kRows] = {};
    const int r0 = int(std::lround(v)) - int(kSearchRows);
    const int q0 = rows.cutTop ? std::max(0, rows.first - r0) : 0;
    const int q1 = rows.cutBottom ? std::min(kRows - 1, rows.last - r0) : kRows - 1;
    if (q0 > q1) return 0.0;
    bool any = false;
    auto add = [&](const Component& cp, double* out) {
        if (!(cp.power > 0.0f)) return;
        const double k = 1.0 / (std::sqrt(2.0) * cp.sigma);
        // A row's lower edge is the upper edge of the row before: each edge's erfc once.
        double upper = std::erfc((r0 + q0 - 0.5 - cp.v) * k);
        for (int q = q0; q <= q1; ++q) {
            const double lower = upper;
            upper = std::erfc((r0 + q + 0.5 - cp.v) * k);
            out[q] += 0.5 * cp.power * (lower - upper);
        }
    };
    const int first = pieceCount[c], end = pieceCount[c + 1];
    const auto forEachPiece = [&](auto&& visit) {
        for (int li = l0; li < l1; ++li) {
            const Layer& l = now.layers[size_t(li)];
            if (l.ghost || l.run != run) continue;
            const int p0 = first + now.layerPiece[size_t(li)];
            const uint32_t key = pieces[size_t(sorted[size_t(p0)])].key;
            for (int j = p0; j < end && pieces[size_t(sorted[size_t(j)])].key == key; ++j)
                visit(pieces[size_t(sorted[size_t(j)])]);
        }
    };
    forEachPiece([&](const Piece& p) {
        if (!(p.below.power > 0.0f)) return;
        any = true;
        add(p.light, surface);
        add(p.below, below);
    });
    if (!any) return 0.0;
    // The surface light of the pieces without light from below counts as well.
    forEachPiece([&](const Piece& p) {
        if (!(p.below.power > 0.0f)) add(p.light, surface);
    });
    int top = q0;
    for (int q = q0 + 1; q <= q1; ++q)
        if (surface[q] + below[q] > surface[top] + below[top]) top = q;
    const double least = 0.1 * (surface[top] + below[top]);
    int a = top, b = top;
    while (a > q0 && surface[a - 1] + below[a - 1] >= least) --a;
    while (b < q1 && surface[b + 1] + below[b + 1] >= least) ++b;
    double s0 = 0.0, s1 = 0.0, t0 = 0.0, t1 = 0.0;
    for (int q = a; q <= b; ++q) {
        s0 += surface[q];
        s1 += q * surface[q];
        t0 += surface[q] + below[q];
        t1 += q * (surface[q] + below[q]);
    }
    if (!(s0 > 0.0) || !(t0 > 0.0)) return 0.0;
    return t1 / t0 - s1 / s0;
}

// The truth of one column: the centre of the light of the surface nearest the camera, the other lines and
// reflections in it (strongest first), and whether a line finder can tell that centre: another line's light
// within the rows it searches, or the surface's own light spread over more rows than the line is wide.
void SceneFrameGenerator::ColumnsStage::truthOfColumn(size_t c) {
    const int l0 = now.colStart[c], l1 = now.colStart[c + 1];
    int run = -1;
    double best = std::numeric_limits<double>::infinity();
    for (int k = l0; k < l1; ++k) {
        const Layer& l = now.layers[size_t(k)];
        if (!l.ghost && l.camDist < best) {
            best = l.camDist;
            run = l.run;
        }
    }
    double w = 0.0, m = 0.0, vMin = 1e300, vMax = -1e300;
    for (int k = l0; k < l1; ++k) {
        const Layer& l = now.layers[size_t(k)];
        if (l.ghost || l.run != run) continue;
        w += l.power;
        m += l.power * l.vSurface;
        vMin = std::min(vMin, l.vMin);
        vMax = std::max(vMax, l.vMax);
    }
    now.spread[c] = 0.0f;
    if (run < 0 || !(w > 0.0)) return;
    const double v = m / w;
    const RegionRows& rows = now.inputs.rows;
    // A line outside the region has no light-based flags: they tell what a finder given the region's image sees.
    const bool judged = rows.holds(v);
    unsigned char f = 0;
    // Light of the other lines inside the search window around the centre, as far as the region delivers it.
    const double lo = std::max(v - kSearchRows, rows.top), hi = std::min(v + kSearchRows, rows.bottom);
    double beside = 0.0;
    float* other = &now.others[c * kOtherLayers];
    int kept = 0;
    double keptPower[kOtherLayers] = {};
    for (int k = l0; k < l1; ++k) {
        const Layer& l = now.layers[size_t(k)];
        if (!l.ghost && l.run == run) continue;
        // Reflections as far as they are drawn: flagReflections.
        for (int q = l.first; judged && !l.ghost && q < l.first + l.count; ++q) {
            const Component& cp = now.comps[size_t(q)];
            const double k = 1.0 / (std::sqrt(2.0) * cp.sigma);
            beside += 0.5 * cp.power * (std::erfc((lo - cp.v) * k) - std::erfc((hi - cp.v) * k));
        }
        if (!rows.holds(l.vSurface)) continue;
        // Keep the strongest few by power, for the truth's list of layers.
        int at = kept < kOtherLayers ? kept++ : kOtherLayers;
        if (at == kOtherLayers) {
            if (!(l.power > keptPower[kOtherLayers - 1])) continue;
            at = kOtherLayers - 1;
        }
        while (at > 0 && keptPower[at - 1] < l.power) {
            keptPower[at] = keptPower[at - 1];
            other[at] = other[at - 1];
            --at;
        }
        keptPower[at] = l.power;
        other[at] = float(l.vSurface);
    }
    if (beside > kSeveralShare * w) f |= kTruthSeveral;
    if (judged && std::fabs(belowShift(c, l0, l1, run, v, rows)) > kBelowShift) f |= kTruthBelow;
    now.lineLight[c] = float(w);
    now.besideLight[c] = float(beside);
    // The surface's own light spread along the column: over many rows, the centre a finder takes depends on how
    // many of them it weighs.
    now.spread[c] = float(vMax - vMin);
    if (now.spread[c] > kSpreadRows) f |= kTruthSteep;
    // A line that stays where it was (the floor between moving objects) meets the plane where it did.
    double* point = &truthPoints[4 * c];
    if (point[0] == v) {
        std::copy(point + 1, point + 4, &now.truthP[3 * c]);
        now.truthV[c] = v;
        truthFlags[c] |= f;
        return;
    }
    double xn, yn, pc[3];
    undistortPixel(geo.cal, double(c), v, &xn, &yn);
    if (intersectLaserPlane(geo.cal, xn, yn, &pc[0], &pc[1], &pc[2])) {
        double ps[3];
        cameraToSensor(geo.ra, geo.ta, pc, ps);
        for (int i = 0; i < 3; ++i)
            now.truthP[3 * c + size_t(i)] = geo.toStored[4 * i] * ps[0] + geo.toStored[4 * i + 1] * ps[1] +
                                         geo.toStored[4 * i + 2] * ps[2] + geo.toStored[4 * i + 3];
        now.truthV[c] = v;
        point[0] = v;
        std::copy(&now.truthP[3 * c], &now.truthP[3 * c] + 3, point + 1);
    }
    truthFlags[c] |= f;
}

} // namespace qcam
