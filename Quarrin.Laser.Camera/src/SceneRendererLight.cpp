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

// A reflection off a rough face keeps a sharp mirror image in the share of its light whose facets stay flat
// to a fraction of the wavelength; that share falls fast with the face's rms slope, and the rest leaves in a
// glossy lobe as wide as the slopes. Past this rms slope (rad) the sharp share is below 1/e.
constexpr double kSharpSlope = 0.15;

} // namespace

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

// Reflections within the rows a chain searches around a column's line and the region delivers, with their light
// as far as it is drawn (a glossy lobe stops at the noise floor), added to the other lines' light there.
void SceneFrameGenerator::flagReflections(const FrameRequest& request) {
    const RegionRows rows = regionRows(request);
    for (int i = 0; i < request.width; ++i) {
        const int u = opticalColumn(request, i);
        if (u < 0 || u >= geo_.sensorW || size_t(u) >= columns_->now.lineLight.size()) continue;
        const double v = columns_->now.truthV[size_t(u)], w = columns_->now.lineLight[size_t(u)];
        if (!std::isfinite(v) || !rows.holds(v) || !(w > 0.0) || (columns_->truthFlags[size_t(u)] & kTruthSeveral))
            continue;
        double beside = columns_->now.besideLight[size_t(u)];
        for (int li = columns_->now.colStart[size_t(u)]; li < columns_->now.colStart[size_t(u) + 1]; ++li) {
            const Layer& l = columns_->now.layers[size_t(li)];
            if (!l.ghost) continue;
            for (int q = l.first; q < l.first + l.count; ++q) {
                const Component& cp = columns_->now.comps[size_t(q)];
                const double reach = LightStage::drawnReach(l.ghost, cp, lobeFloor_);
                if (reach < 0.0) continue;
                const double lo = std::max(std::max(v - ColumnsStage::kSearchRows, rows.top), cp.v - reach * cp.sigma);
                const double hi = std::min(std::min(v + ColumnsStage::kSearchRows, rows.bottom), cp.v + reach * cp.sigma);
                if (!(hi > lo)) continue;
                const double k = 1.0 / (std::sqrt(2.0) * cp.sigma);
                beside += 0.5 * cp.power * (std::erfc((lo - cp.v) * k) - std::erfc((hi - cp.v) * k));
            }
        }
        if (beside > ColumnsStage::kSeveralShare * w) haloFlags_[size_t(i)] |= kTruthSeveral;
    }
}

} // namespace qcam
