// The lit line: the laser fan traced across the scene, the light each stretch sends into each image column
// (directly and through mirror-like faces), and the truth of every column.
#include "SceneRenderer.h"

#include "ColumnsStage.h"
#include "LightStage.h"
#include "SceneStage.h"
#include "TraceStage.h"
#include "SceneRendererParts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

using namespace scene;

namespace {

constexpr uint32_t kGhostKey = 0x80000000u;
// Rows either side of a line that the SDK's chains weigh or search when they place it (RX11's tracking window
// is the widest): another line's light inside them can pull or capture the point.
constexpr double kSearchRows = 20.0;
// Light of other lines inside that window, as a share of the line's own, from which the column is flagged.
constexpr double kSeveralShare = 0.02;
// Rows over which the surface's line may run inside one column before its centre depends on the finder.
constexpr double kSpreadRows = 2.0;
// A centre moved further than this (px) by light coming back from below a translucent surface is flagged: a
// finder weighs that light with the surface's.
constexpr double kBelowShift = 0.05;
// A reflection off a rough face keeps a sharp mirror image in the share of its light whose facets stay flat
// to a fraction of the wavelength; that share falls fast with the face's rms slope, and the rest leaves in a
// glossy lobe as wide as the slopes. Past this rms slope (rad) the sharp share is below 1/e.
constexpr double kSharpSlope = 0.15;
// A glossy lobe wider than this (rows) is spread so thin that no sensor sees it above its noise.
constexpr double kWidestLobe = 80.0;

} // namespace

// The light of the stretch a..b, cut at the column borders: each piece stays inside its column's width.
void SceneFrameGenerator::addPieces(const Hit& a, const Hit& b, uint32_t key, bool ghost, double scale) {
    const double du = b.u - a.u;
    const double lo = std::min(a.u, b.u), hi = std::max(a.u, b.u);
    if (!(hi >= -0.5) || !(lo < sensorW_ - 0.5)) return;
    const int c0 = std::max(0, int(std::floor(lo + 0.5)));
    const int c1 = std::min(sensorW_ - 1, int(std::floor(hi + 0.5)));
    const double dphi = std::fabs(b.phi - a.phi);
    const int material = materialId(a.solid);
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
        const double power = geo_.powerScale * at(a.shade, b.shade, tm) * dphi * (t1 - t0) * scale;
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
        columns_->pieces.push_back(p);
        columns_->pieceCol.push_back(c);
        columns_->pieceKey.push_back(key);
        columns_->freshColumn[size_t(c)] = 1;
    }
}

void SceneFrameGenerator::buildComponents() {
    std::swap(columns_->pieces, columns_->lastPieces);
    std::swap(columns_->pieceStart, columns_->lastPieceStart);
    std::swap(columns_->pieceCol, columns_->lastPieceCol);
    std::swap(columns_->pieceKey, columns_->lastPieceKey);
    columns_->pieces.clear();
    columns_->pieceCol.clear();
    columns_->pieceKey.clear();
    columns_->pieceStart.resize(TraceStage::kRays + 1);
    columns_->freshColumn.assign(size_t(sensorW_), 0);
    const int n = int(trace_->verts.size());
    for (int i = 0; i < TraceStage::kRays; ++i) {
        if (trace_->stretchKept[size_t(i)]) {
            // A run of kept stretches in one copy.
            int j = i + 1;
            while (j < TraceStage::kRays && trace_->stretchKept[size_t(j)]) ++j;
            const int k0 = columns_->lastPieceStart[size_t(i)], k1 = columns_->lastPieceStart[size_t(j)];
            const int shift = int(columns_->pieces.size()) - k0;
            for (int q = i; q < j; ++q) columns_->pieceStart[size_t(q)] = columns_->lastPieceStart[size_t(q)] + shift;
            columns_->pieces.insert(columns_->pieces.end(), columns_->lastPieces.begin() + k0, columns_->lastPieces.begin() + k1);
            columns_->pieceCol.insert(columns_->pieceCol.end(), columns_->lastPieceCol.begin() + k0, columns_->lastPieceCol.begin() + k1);
            columns_->pieceKey.insert(columns_->pieceKey.end(), columns_->lastPieceKey.begin() + k0, columns_->lastPieceKey.begin() + k1);
            i = j - 1;
            continue;
        }
        columns_->pieceStart[size_t(i)] = int(columns_->pieces.size());
        const int k1 = std::min(trace_->vertStart[size_t(i + 1)], n - 1);
        for (int k = trace_->vertStart[size_t(i)]; k < k1; ++k) {
            const Hit& a = trace_->verts[size_t(k)];
            const Hit& b = trace_->verts[size_t(k + 1)];
            if (a.run < 0 || a.run != b.run) continue;
            addPieces(a, b, (uint32_t(a.run) << 12) | uint32_t(a.solid + 2), false, 1.0);
        }
    }
    columns_->pieceStart[size_t(TraceStage::kRays)] = int(columns_->pieces.size());
}

SceneFrameGenerator::MirrorSpread SceneFrameGenerator::mirrorSpread(double roughness, double mirrorDistance,
                                                                    double pathLength, double rowsPerRad) {
    const double r = std::max(0.0, roughness);
    MirrorSpread s;
    s.sharp = std::exp(-(r / kSharpSlope) * (r / kSharpSlope));
    // A facet tilted by the rms slope turns the reflected ray by twice that; at the line it has moved the image
    // by that angle times the mirror distance, which the camera sees over the whole path.
    s.lobeRows = pathLength > 0.0 ? 2.0 * r * std::max(0.0, mirrorDistance) / pathLength * rowsPerRad : 0.0;
    return s;
}

// Seen from the camera's own mirror image, the points whose image the camera sees through the face lie behind it.
bool SceneFrameGenerator::faceImageBounds(const Solid& s, int face, const double camera[3], double planeY,
                                          double out[4]) {
    const Plane& f = s.planes[face];
    const double side = dot(f.n, camera) - f.d;
    double cam[3];
    for (int i = 0; i < 3; ++i) cam[i] = camera[i] - 2.0 * side * f.n[i];
    // The face's corners: where two of the solid's other planes, or of its box's, meet the face's plane.
    Plane cut[14];
    int n = 0;
    for (int j = 0; j < s.planeCount; ++j)
        if (j != face) cut[n++] = s.planes[j];
    const double lim[6] = {s.xMin, s.xMax, s.yMin, s.yMax, s.zMin, s.zMax};
    for (int a = 0; a < 6; ++a) {
        if (!std::isfinite(lim[a])) return false;
        Plane q{{0.0, 0.0, 0.0}, (a & 1) ? lim[a] : -lim[a]};
        q.n[a / 2] = (a & 1) ? 1.0 : -1.0;
        cut[n++] = q;
    }
    auto cross = [](const double* u, const double* v, double* w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    const double toPlane = planeY - cam[1];
    double lamMax = 0.0, slant = 0.0;
    int corners = 0, away = 0, edgeOn = 0;
    double box[4] = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
    for (int j = 0; j < n; ++j) {
        for (int k = j + 1; k < n; ++k) {
            double jk[3], kf[3], fj[3];
            cross(cut[j].n, cut[k].n, jk);
            const double det = dot(f.n, jk);
            if (std::fabs(det) < 1e-9) continue;
            cross(cut[k].n, f.n, kf);
            cross(f.n, cut[j].n, fj);
            double v[3];
            for (int i = 0; i < 3; ++i) v[i] = (f.d * jk[i] + cut[j].d * kf[i] + cut[k].d * fj[i]) / det;
            const double tol = 1e-7 * (1.0 + std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]));
            bool inside = true;
            for (int i = 0; i < n && inside; ++i) inside = dot(cut[i].n, v) <= cut[i].d + tol;
            if (!inside) continue;
            // From the camera's image through the corner to the laser plane.
            const double along = v[1] - cam[1];
            ++corners;
            if (along * toPlane < 0.0 && std::fabs(along) > 1e-3) {
                ++away;
                continue;
            }
            const double lam = toPlane / along;
            if (!(along * toPlane > 0.0) || !(lam < 1e6)) {
                ++edgeOn;
                continue;
            }
            const double d[3] = {v[0] - cam[0], v[1] - cam[1], v[2] - cam[2]};
            const double x = cam[0] + lam * d[0], z = cam[2] + lam * d[2];
            box[0] = std::min(box[0], x);
            box[1] = std::max(box[1], x);
            box[2] = std::min(box[2], z);
            box[3] = std::max(box[3], z);
            lamMax = std::max(lamMax, lam);
            slant = std::max(slant, std::sqrt(dot(d, d)) / std::fabs(along));
        }
    }
    if (corners < 3 || edgeOn > 0 || (away > 0 && away < corners)) return false;
    if (away == corners) {
        // Every corner, and so all of the face, lies behind the camera's image as seen from the plane.
        out[0] = out[2] = HUGE_VAL;
        out[1] = out[3] = -HUGE_VAL;
        return true;
    }
    const double pad = 1e-3 * (1.0 + lamMax) * (1.0 + slant) +
                       1e-6 * (1.0 + std::max(std::max(std::fabs(box[0]), std::fabs(box[1])),
                                              std::max(std::fabs(box[2]), std::fabs(box[3]))));
    out[0] = box[0] - pad;
    out[1] = box[1] + pad;
    out[2] = box[2] - pad;
    out[3] = box[3] + pad;
    return true;
}

void SceneFrameGenerator::fanRaysThrough(const double box[4], double phiMin, double step, int rays, int* first,
                                         int* last) {
    *first = 0;
    *last = rays - 1;
    if (!(box[2] > 0.0) || !std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[3])) return;
    // Inside the box a point's slope X / Z, the tangent of its ray's fan angle, lies between the corners'.
    const double lo = std::min(box[0] / box[2], box[0] / box[3]), hi = std::max(box[1] / box[2], box[1] / box[3]);
    const double i0 = std::floor((std::atan(lo) - phiMin) / step) - 2.0;
    const double i1 = std::ceil((std::atan(hi) - phiMin) / step) + 2.0;
    *first = int(std::max(0.0, std::min(double(rays), i0)));
    *last = int(std::max(-1.0, std::min(double(rays - 1), i1)));
}

// Mirror images of the line in shiny faces and in the floor: the camera looks into the face and sees the lit
// line behind it, sharp in the share the face's roughness leaves as a mirror, the rest spread in a glossy lobe.
// Only the first reflection is drawn.
void SceneFrameGenerator::addGhosts() {
    if (!(fx_.ghosts > 0.0) || trace_->base.empty()) return;
    std::vector<Mirror>& mirrors = trace_->mirrors;
    mirrors.clear();
    const double width = geo_.xRight - geo_.xLeft;
    const SceneStage::Ground& ground = scene_->ground;
    const Material& floorMaterial = materialInfo(ground.material);
    const double ksFloor = std::min(1.0, floorMaterial.specular * fx_.ghosts);
    if (ksFloor > 0.005)
        mirrors.push_back({{{ground.n[0], ground.n[1], ground.n[2]}, ground.d}, -1, -1, ksFloor, floorMaterial.roughness});
    for (size_t i = 0; i < scene_->solids.size(); ++i) {
        const Solid& s = scene_->solids[i];
        if (s.cylinder || geo_.planeY < s.yMin - 0.25 * width || geo_.planeY > s.yMax + 0.25 * width) continue;
        const Material& sm = materialInfo(s.material);
        const double ks = std::min(1.0, sm.specular * fx_.ghosts);
        if (ks <= 0.005) continue;
        for (int j = 0; j < s.planeCount; ++j)
            if (dot(s.planes[j].n, geo_.camCentre) > s.planes[j].d)
                mirrors.push_back({s.planes[j], int(i), j, ks, sm.roughness});
    }
    const double rowsPerRad = geo_.cal.cameraMatrix[4];
    const ModelTraits& traits = modelTraits(geo_.model);
    std::vector<Hit>& image = trace_->mirrored;
    std::vector<unsigned char>& ok = trace_->mirroredOk;
    image.resize(trace_->base.size());
    ok.resize(trace_->base.size());
    std::fill(ok.begin(), ok.end(), 0);
    const double step = (geo_.phiMax - geo_.phiMin) / (TraceStage::kRays - 1);
    for (size_t mi = 0; mi < mirrors.size(); ++mi) {
        const Mirror& m = mirrors[mi];
        const double camSide = m.plane.d - dot(m.plane.n, geo_.camCentre);
        double box[4] = {-HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL};
        if (m.solid >= 0) faceImageBounds(scene_->solids[size_t(m.solid)], m.face, geo_.camCentre, geo_.planeY, box);
        if (!(box[0] <= box[1])) continue;
        int r0 = 0, r1 = TraceStage::kRays - 1;
        fanRaysThrough(box, geo_.phiMin, step, TraceStage::kRays, &r0, &r1);
        size_t kLo = trace_->base.size(), kHi = 0;
        for (int r = r0; r <= r1; ++r) {
            const size_t k = size_t(r);
            const TraceStage::BasePoint& lp = trace_->basePoints[k];
            if (!lp.lit || lp.solid == m.solid) continue;
            if (lp.p[0] < box[0] || lp.p[0] > box[1] || lp.p[2] < box[2] || lp.p[2] > box[3]) continue;
            const double s = dot(m.plane.n, lp.p) - m.plane.d;
            if (s <= 1e-6) continue;
            const Hit& h = trace_->base[k];
            const double virt[3] = {h.p[0] - 2.0 * s * m.plane.n[0], h.p[1] - 2.0 * s * m.plane.n[1],
                                    h.p[2] - 2.0 * s * m.plane.n[2]};
            const double ray[3] = {virt[0] - geo_.camCentre[0], virt[1] - geo_.camCentre[1], virt[2] - geo_.camCentre[2]};
            const double den = dot(m.plane.n, ray);
            if (den == 0.0) continue;
            const double t = camSide / den;
            if (!(t > 0.0 && t < 1.0)) continue;
            const double at[3] = {geo_.camCentre[0] + t * ray[0], geo_.camCentre[1] + t * ray[1], geo_.camCentre[2] + t * ray[2]};
            const double out[3] = {at[0] - h.p[0], at[1] - h.p[1], at[2] - h.p[2]};
            // A surface facing away from the mirror sends it nothing: told before the costlier tests.
            if (!(dot(h.n, out) > 0.0)) continue;
            bool onFace = true;
            if (m.solid >= 0) {
                const Solid& s0 = scene_->solids[size_t(m.solid)];
                for (int j = 0; j < s0.planeCount && onFace; ++j)
                    if (j != m.face && dot(s0.planes[j].n, at) > s0.planes[j].d + 1e-6) onFace = false;
            }
            if (!onFace || !visible(at, m.solid) || !segmentClear(at, h.p)) continue;
            const double outLen = std::sqrt(dot(out, out));
            const double cosOut = dot(h.n, out) / outLen;
            if (!(cosOut > 0.0)) continue;
            Hit g = h;
            if (!projectSensor(virt, &g.u, &g.v)) continue;
            const int id = materialId(h.solid);
            const double rho = reflectanceAt(id, h.p[0], h.p[1] - geo_.planeY - shiftOf(h.solid));
            const double path = outLen + std::sqrt(dot(ray, ray)) * t;
            const double near = geo_.refDist / path;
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
            if (!ok[k] || !ok[k + 1] || trace_->base[k].face != trace_->base[k + 1].face) continue;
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
void SceneFrameGenerator::computeTruth(int lo, int hi) {
    sortPieces();
    const size_t W = size_t(sensorW_);
    ColumnsStage::Inputs in;
    in.calibration = preparedCount_;
    columns_->advance(in, lo, hi);
    const bool keep = columns_->keepable(W) && columns_->lastPieceCount.size() == W + 1;
    columns_->now.comps.clear();
    columns_->now.layers.clear();
    columns_->now.layerPiece.clear();
    columns_->now.colStart.resize(W + 1);
    columns_->now.truthV.resize(W);
    columns_->now.truthP.resize(W * 3);
    columns_->now.spread.resize(W);
    columns_->now.others.resize(W * kOtherLayers);
    columns_->now.lineLight.resize(W);
    columns_->now.besideLight.resize(W);
    columns_->truthFlags.assign(W, 0);
    columns_->now.colStart[0] = 0;
    for (size_t c = 0; c < W; ++c) {
        const int col = int(c);
        if (col < columns_->now.lo || col > columns_->now.hi) {
            columns_->now.colStart[c + 1] = int(columns_->now.layers.size());
            columns_->now.truthV[c] = std::numeric_limits<double>::quiet_NaN();
            std::fill_n(&columns_->now.truthP[3 * c], 3, 0.0);
            std::fill_n(&columns_->now.others[c * kOtherLayers], kOtherLayers, std::numeric_limits<float>::quiet_NaN());
            columns_->now.spread[c] = 0.0f;
            columns_->now.lineLight[c] = columns_->now.besideLight[c] = 0.0f;
            continue;
        }
        if (keep && col >= columns_->last.lo && col <= columns_->last.hi && sameColumn(c)) {
            size_t e = c + 1;
            const size_t last = size_t(std::min(columns_->now.hi, columns_->last.hi));
            while (e <= last && sameColumn(e)) ++e;
            keepColumns(c, e);
            c = e - 1;
            continue;
        }
        buildLayers(c);
        columns_->now.colStart[c + 1] = int(columns_->now.layers.size());
        columns_->now.truthV[c] = std::numeric_limits<double>::quiet_NaN();
        std::fill_n(&columns_->now.truthP[3 * c], 3, 0.0);
        std::fill_n(&columns_->now.others[c * kOtherLayers], kOtherLayers, std::numeric_limits<float>::quiet_NaN());
        columns_->now.lineLight[c] = columns_->now.besideLight[c] = 0.0f;
        truthOfColumn(c);
    }
    columns_->now.flags.assign(columns_->truthFlags.begin(), columns_->truthFlags.end());
    markEndsAndCorners();
    std::swap(columns_->sorted, columns_->lastSorted);
    std::swap(columns_->pieceCount, columns_->lastPieceCount);
    columns_->nowValid = true;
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

bool SceneFrameGenerator::sameColumn(size_t c) const {
    const int b = columns_->pieceCount[c], e = columns_->pieceCount[c + 1], lb = columns_->lastPieceCount[c];
    if (e - b != columns_->lastPieceCount[c + 1] - lb) return false;
    // Every piece copied from the last frame's column, and as many as it had: the same pieces in the same order.
    if (!columns_->freshColumn[c]) return true;
    for (int i = 0; i < e - b; ++i)
        if (!sameLight(columns_->pieces[size_t(columns_->sorted[size_t(b + i)])], columns_->lastPieces[size_t(columns_->lastSorted[size_t(lb + i)])]))
            return false;
    return true;
}

// Columns c0..c1 - 1 as the last frame left them: their layers and components lie one after another there.
void SceneFrameGenerator::keepColumns(size_t c0, size_t c1) {
    const int k0 = columns_->last.colStart[c0], k1 = columns_->last.colStart[c1];
    const int base = int(columns_->now.layers.size());
    if (k1 > k0) {
        const int q0 = columns_->last.layers[size_t(k0)].first;
        const int q1 = columns_->last.layers[size_t(k1 - 1)].first + columns_->last.layers[size_t(k1 - 1)].count;
        const int shift = int(columns_->now.comps.size()) - q0;
        columns_->now.comps.insert(columns_->now.comps.end(), columns_->last.comps.begin() + q0, columns_->last.comps.begin() + q1);
        columns_->now.layers.insert(columns_->now.layers.end(), columns_->last.layers.begin() + k0, columns_->last.layers.begin() + k1);
        columns_->now.layerPiece.insert(columns_->now.layerPiece.end(), columns_->last.layerPiece.begin() + k0, columns_->last.layerPiece.begin() + k1);
        for (size_t k = size_t(base); k < columns_->now.layers.size(); ++k) {
            Layer& l = columns_->now.layers[k];
            l.first += shift;
            l.yObj = planeTravel(l.solid);
        }
    }
    for (size_t c = c0; c < c1; ++c) columns_->now.colStart[c + 1] = base + columns_->last.colStart[c + 1] - k0;
    const size_t n = c1 - c0;
    std::copy_n(&columns_->last.truthV[c0], n, &columns_->now.truthV[c0]);
    std::copy_n(&columns_->last.truthP[3 * c0], 3 * n, &columns_->now.truthP[3 * c0]);
    std::copy_n(&columns_->last.others[c0 * kOtherLayers], n * kOtherLayers, &columns_->now.others[c0 * kOtherLayers]);
    std::copy_n(&columns_->last.spread[c0], n, &columns_->now.spread[c0]);
    std::copy_n(&columns_->last.lineLight[c0], n, &columns_->now.lineLight[c0]);
    std::copy_n(&columns_->last.besideLight[c0], n, &columns_->now.besideLight[c0]);
    std::copy_n(&columns_->last.flags[c0], n, &columns_->truthFlags[c0]);
}

// Pieces grouped by column (counting sort), each column's pieces by layer keeping their order along the line.
void SceneFrameGenerator::sortPieces() {
    const size_t W = size_t(sensorW_);
    std::vector<int>& count = columns_->pieceCount;
    const size_t n = columns_->pieces.size();
    count.assign(W + 1, 0);
    for (size_t k = 0; k < n; ++k) ++count[size_t(columns_->pieceCol[k]) + 1];
    for (size_t c = 0; c < W; ++c) count[c + 1] += count[c];
    columns_->sorted.resize(n);
    columns_->pieceAt.assign(count.begin(), count.end() - 1);
    for (size_t k = 0; k < n; ++k) columns_->sorted[size_t(columns_->pieceAt[size_t(columns_->pieceCol[k])]++)] = int(k);
    for (size_t c = 0; c < W; ++c) {
        const int b = count[c], e = count[c + 1];
        // A stable insertion sort: columns hold few pieces.
        for (int i = b + 1; i < e; ++i) {
            const int p = columns_->sorted[size_t(i)];
            const uint32_t key = columns_->pieceKey[size_t(p)];
            if (key >= columns_->pieceKey[size_t(columns_->sorted[size_t(i - 1)])]) continue;
            int j = i;
            for (; j > b && columns_->pieceKey[size_t(columns_->sorted[size_t(j - 1)])] > key; --j) columns_->sorted[size_t(j)] = columns_->sorted[size_t(j - 1)];
            columns_->sorted[size_t(j)] = p;
        }
    }
}

// A component of a layer: merged into the layer's last one where the two are as good as the same Gaussian.
void SceneFrameGenerator::addComponent(Layer* l, int* last, const Component& c) {
    if (!(c.power > 0.0f)) return;
    if (*last >= 0) {
        Component& q = columns_->now.comps[size_t(*last)];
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
    *last = int(columns_->now.comps.size());
    columns_->now.comps.push_back(c);
    ++l->count;
}

// The sorted pieces of a column, one layer per surface (or mirror image): its Gaussian components and the
// power-weighted centre, slope and position of its light.
void SceneFrameGenerator::buildLayers(size_t c) {
    const int e = columns_->pieceCount[c + 1];
    for (int i = columns_->pieceCount[c]; i < e;) {
        int j = i;
        Layer l;
        l.first = int(columns_->now.comps.size());
        const Piece& p0 = columns_->pieces[size_t(columns_->sorted[size_t(i)])];
        l.run = p0.run;
        l.solid = p0.solid;
        l.material = p0.material;
        l.ghost = p0.ghost;
        l.seed = uint32_t(mix(deviceSeed_ ^ (uint64_t(p0.key) << 20) ^ uint64_t(p0.solid + 2)));
        l.camDist = std::numeric_limits<double>::infinity();
        l.vMin = std::numeric_limits<double>::infinity();
        l.vMax = -std::numeric_limits<double>::infinity();
        double vSum = 0.0, rpm = 0.0, x = 0.0;
        int lastLight = -1, lastBelow = -1;
        for (; j < e && columns_->pieces[size_t(columns_->sorted[size_t(j)])].key == p0.key; ++j) {
            const Piece& p = columns_->pieces[size_t(columns_->sorted[size_t(j)])];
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
            l.yObj = planeTravel(l.solid);
            columns_->now.layers.push_back(l);
            columns_->now.layerPiece.push_back(i - columns_->pieceCount[c]);
        } else {
            columns_->now.comps.resize(size_t(l.first));
        }
        i = j;
    }
}

// Reflections within the rows a chain searches around a column's line, with their light as far as it is drawn
// (a glossy lobe stops at the noise floor), added to the other lines' light there.
void SceneFrameGenerator::flagReflections(const FrameRequest& request) {
    for (int i = 0; i < request.width; ++i) {
        const int u = opticalColumn(request, i);
        if (u < 0 || u >= sensorW_ || size_t(u) >= columns_->now.lineLight.size()) continue;
        const double v = columns_->now.truthV[size_t(u)], w = columns_->now.lineLight[size_t(u)];
        if (!std::isfinite(v) || !(w > 0.0) || (columns_->truthFlags[size_t(u)] & kTruthSeveral)) continue;
        double beside = columns_->now.besideLight[size_t(u)];
        for (int li = columns_->now.colStart[size_t(u)]; li < columns_->now.colStart[size_t(u) + 1]; ++li) {
            const Layer& l = columns_->now.layers[size_t(li)];
            if (!l.ghost) continue;
            for (int q = l.first; q < l.first + l.count; ++q) {
                const Component& cp = columns_->now.comps[size_t(q)];
                const double reach = LightStage::drawnReach(l.ghost, cp, lobeFloor_);
                if (reach < 0.0) continue;
                const double lo = std::max(v - kSearchRows, cp.v - reach * cp.sigma);
                const double hi = std::min(v + kSearchRows, cp.v + reach * cp.sigma);
                if (!(hi > lo)) continue;
                const double k = 1.0 / (std::sqrt(2.0) * cp.sigma);
                beside += 0.5 * cp.power * (std::erfc((lo - cp.v) * k) - std::erfc((hi - cp.v) * k));
            }
        }
        if (beside > kSeveralShare * w) haloFlags_[size_t(i)] |= kTruthSeveral;
    }
}

// The line's ends mark the columns around them; a corner marks its own column where the bend spreads the light
// over more rows than the line is wide.
void SceneFrameGenerator::markEndsAndCorners() {
    auto mark = [&](double u, unsigned char f) {
        if (!(u > -2.0 && u < sensorW_ + 1.0)) return;
        const int c0 = std::max(0, int(std::ceil(u - 1.5))), c1 = std::min(sensorW_ - 1, int(std::floor(u + 1.5)));
        for (int c = c0; c <= c1; ++c) columns_->truthFlags[size_t(c)] |= f;
    };
    for (int e : trace_->lineEvents) {
        const size_t k = size_t(e);
        const Hit& h = trace_->verts[k];
        if (h.run < 0) continue;
        const bool first = k == 0 || trace_->verts[k - 1].run != h.run;
        const bool last = k + 1 == trace_->verts.size() || trace_->verts[k + 1].run != h.run;
        if (first || last) mark(h.u, h.cosView < 0.25 || h.cosIn < 0.25 ? kTruthLimb : kTruthRunEnd);
        if (last || trace_->verts[k + 1].face == h.face) continue;
        const int c = int(std::floor(0.5 * (h.u + trace_->verts[k + 1].u) + 0.5));
        if (c >= 0 && c < sensorW_ && columns_->now.spread[size_t(c)] > kSpreadRows) columns_->truthFlags[size_t(c)] |= kTruthCorner;
    }
}

// How far the light from below the surface moves the centre a finder takes in column c from the line's surface
// light alone: both centroids over the rows where all the line's light (before speckle) is above a tenth of its
// peak, within the search rows around the truth's centre v.
double SceneFrameGenerator::belowShift(size_t c, int l0, int l1, int run, double v) const {
    constexpr int kRows = 2 * int(kSearchRows) + 1;
    double surface[kRows] = {}, below[kRows] = {};
    const int r0 = int(std::lround(v)) - int(kSearchRows);
    bool any = false;
    auto add = [&](const Component& cp, double* out) {
        if (!(cp.power > 0.0f)) return;
        const double k = 1.0 / (std::sqrt(2.0) * cp.sigma);
        // A row's lower edge is the upper edge of the row before: each edge's erfc once.
        double upper = std::erfc((r0 - 0.5 - cp.v) * k);
        for (int q = 0; q < kRows; ++q) {
            const double lower = upper;
            upper = std::erfc((r0 + q + 0.5 - cp.v) * k);
            out[q] += 0.5 * cp.power * (lower - upper);
        }
    };
    const int first = columns_->pieceCount[c], end = columns_->pieceCount[c + 1];
    const auto forEachPiece = [&](auto&& visit) {
        for (int li = l0; li < l1; ++li) {
            const Layer& l = columns_->now.layers[size_t(li)];
            if (l.ghost || l.run != run) continue;
            const int p0 = first + columns_->now.layerPiece[size_t(li)];
            const uint32_t key = columns_->pieces[size_t(columns_->sorted[size_t(p0)])].key;
            for (int j = p0; j < end && columns_->pieces[size_t(columns_->sorted[size_t(j)])].key == key; ++j)
                visit(columns_->pieces[size_t(columns_->sorted[size_t(j)])]);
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
    int top = 0;
    for (int q = 1; q < kRows; ++q)
        if (surface[q] + below[q] > surface[top] + below[top]) top = q;
    const double least = 0.1 * (surface[top] + below[top]);
    int a = top, b = top;
    while (a > 0 && surface[a - 1] + below[a - 1] >= least) --a;
    while (b < kRows - 1 && surface[b + 1] + below[b + 1] >= least) ++b;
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
void SceneFrameGenerator::truthOfColumn(size_t c) {
    const int l0 = columns_->now.colStart[c], l1 = columns_->now.colStart[c + 1];
    int run = -1;
    double best = std::numeric_limits<double>::infinity();
    for (int k = l0; k < l1; ++k) {
        const Layer& l = columns_->now.layers[size_t(k)];
        if (!l.ghost && l.camDist < best) {
            best = l.camDist;
            run = l.run;
        }
    }
    double w = 0.0, m = 0.0, vMin = 1e300, vMax = -1e300;
    for (int k = l0; k < l1; ++k) {
        const Layer& l = columns_->now.layers[size_t(k)];
        if (l.ghost || l.run != run) continue;
        w += l.power;
        m += l.power * l.vSurface;
        vMin = std::min(vMin, l.vMin);
        vMax = std::max(vMax, l.vMax);
    }
    columns_->now.spread[c] = 0.0f;
    if (run < 0 || !(w > 0.0)) return;
    const double v = m / w;
    unsigned char f = 0;
    // Light of the other lines inside the search window around the centre.
    double beside = 0.0;
    float* other = &columns_->now.others[c * kOtherLayers];
    int kept = 0;
    double keptPower[kOtherLayers] = {};
    for (int k = l0; k < l1; ++k) {
        const Layer& l = columns_->now.layers[size_t(k)];
        if (!l.ghost && l.run == run) continue;
        for (int q = l.first; q < l.first + l.count; ++q) {
            const Component& cp = columns_->now.comps[size_t(q)];
            if (l.ghost) continue; // as far as it is drawn: flagReflections
            const double k = 1.0 / (std::sqrt(2.0) * cp.sigma);
            beside += 0.5 * cp.power * (std::erfc((v - kSearchRows - cp.v) * k) - std::erfc((v + kSearchRows - cp.v) * k));
        }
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
    if (std::fabs(belowShift(c, l0, l1, run, v)) > kBelowShift) f |= kTruthBelow;
    columns_->now.lineLight[c] = float(w);
    columns_->now.besideLight[c] = float(beside);
    // The surface's own light spread along the column: over many rows, the centre a finder takes depends on how
    // many of them it weighs.
    columns_->now.spread[c] = float(vMax - vMin);
    if (columns_->now.spread[c] > kSpreadRows) f |= kTruthSteep;
    // A line that stays where it was (the floor between moving objects) meets the plane where it did.
    double* point = &columns_->truthPoints[4 * c];
    if (point[0] == v) {
        std::copy(point + 1, point + 4, &columns_->now.truthP[3 * c]);
        columns_->now.truthV[c] = v;
        columns_->truthFlags[c] |= f;
        return;
    }
    double xn, yn, pc[3];
    undistortPixel(geo_.cal, double(c), v, &xn, &yn);
    if (intersectLaserPlane(geo_.cal, xn, yn, &pc[0], &pc[1], &pc[2])) {
        double ps[3];
        cameraToSensor(geo_.ra, geo_.ta, pc, ps);
        for (int i = 0; i < 3; ++i)
            columns_->now.truthP[3 * c + size_t(i)] = geo_.toStored[4 * i] * ps[0] + geo_.toStored[4 * i + 1] * ps[1] +
                                         geo_.toStored[4 * i + 2] * ps[2] + geo_.toStored[4 * i + 3];
        columns_->now.truthV[c] = v;
        point[0] = v;
        std::copy(&columns_->now.truthP[3 * c], &columns_->now.truthP[3 * c] + 3, point + 1);
    }
    columns_->truthFlags[c] |= f;
}

} // namespace qcam
