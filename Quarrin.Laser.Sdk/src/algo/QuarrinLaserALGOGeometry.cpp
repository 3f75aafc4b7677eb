// Undistortion, laser-plane intersection and sensor pose. Nothing here may throw: the callers are
// reconstruction threads and the exported filters.
#include "algo/QuarrinLaserALGO.h"

#include "algo/Matrix.h"

#include "CpuLevel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool finite3(const tagQuarrinLaserPoint3d& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

} // namespace

namespace {

struct Lens {
    double fx, cx, fy, cy, k1, k2, p1, p2, k3;
};

void undistortOne(const Lens& L, tagQuarrinLaserPoint2d& pt)
{
    const double x0 = (pt.x - L.cx) / L.fx;
    const double y0 = (pt.y - L.cy) / L.fy;
    double x = x0, y = y0;
    // A fixed count keeps the result identical from frame to frame and machine to machine.
    for (int it = 0; it < 5; it++) {
        const double r2 = x * x + y * y;
        const double r4 = r2 * r2;
        const double r6 = r4 * r2;
        const double radial = 1.0 + L.k1 * r2 + L.k2 * r4 + L.k3 * r6;
        if (radial == 0.0) break; // the lens model has no inverse here: keep the last estimate
        const double icdist = 1.0 / radial;
        const double dx = 2.0 * L.p1 * x * y + L.p2 * (r2 + 2.0 * x * x);
        const double dy = L.p1 * (r2 + 2.0 * y * y) + 2.0 * L.p2 * x * y;
        const double nx = (x0 - dx) * icdist;
        const double ny = (y0 - dy) * icdist;
        x = nx;
        y = ny;
    }
    pt.x = x * L.fx + L.cx;
    pt.y = y * L.fy + L.cy;
}

// undistortOne on K points side by side, written on plain arrays so that the K chains of divisions overlap
// and a compiler may put the lanes into vector registers: the same operations in the same order, so the same
// bits. False, with the points untouched, when a radial factor of any point is 0 at any step.
template <int K>
bool undistortBlock(const Lens& L, tagQuarrinLaserPoint2d* pt)
{
    double x0[K], y0[K], x[K], y[K];
    long long zero[K] = {};
    for (int l = 0; l < K; ++l) {
        x0[l] = (pt[l].x - L.cx) / L.fx;
        y0[l] = (pt[l].y - L.cy) / L.fy;
        x[l] = x0[l];
        y[l] = y0[l];
    }
    for (int it = 0; it < 5; it++) {
        for (int l = 0; l < K; ++l) {
            const double r2 = x[l] * x[l] + y[l] * y[l];
            const double r4 = r2 * r2;
            const double r6 = r4 * r2;
            const double radial = 1.0 + L.k1 * r2 + L.k2 * r4 + L.k3 * r6;
            zero[l] |= radial == 0.0;
            const double icdist = 1.0 / radial;
            const double dx = 2.0 * L.p1 * x[l] * y[l] + L.p2 * (r2 + 2.0 * x[l] * x[l]);
            const double dy = L.p1 * (r2 + 2.0 * y[l] * y[l]) + 2.0 * L.p2 * x[l] * y[l];
            x[l] = (x0[l] - dx) * icdist;
            y[l] = (y0[l] - dy) * icdist;
        }
    }
    long long any = 0;
    for (int l = 0; l < K; ++l) any |= zero[l];
    if (any) return false;
    for (int l = 0; l < K; ++l) {
        pt[l].x = x[l] * L.fx + L.cx;
        pt[l].y = y[l] * L.fy + L.cy;
    }
    return true;
}

// The iterations of undistortOne on every lane of x and y (normalised positions, in place) with the same
// operations in the same order and no fused multiply-add, so the bits are the same. Written once on vector
// types and inlined into each kernel, which gives it its instruction set. False when a radial factor of any
// lane is 0 at any step; x and y are then of no use and the caller keeps its points as they were. (The test
// waits for the last step: until then such a lane only carries infinities along.)
// With G groups of lanes the groups' steps alternate: each group's chain of divisions then overlaps the
// others' instead of waiting on itself.
template <class V, int G>
__attribute__((always_inline)) inline bool undistortLanes(const Lens& L, V* x, V* y)
{
    V x0[G], y0[G];
    decltype(x0[0] == 0.0) zero[G] = {};
    for (int g = 0; g < G; ++g) {
        x0[g] = x[g];
        y0[g] = y[g];
    }
    for (int it = 0; it < 5; it++) {
        for (int g = 0; g < G; ++g) {
            const V r2 = x[g] * x[g] + y[g] * y[g];
            const V r4 = r2 * r2;
            const V r6 = r4 * r2;
            const V radial = 1.0 + L.k1 * r2 + L.k2 * r4 + L.k3 * r6;
            zero[g] |= radial == 0.0;
            const V icdist = 1.0 / radial;
            const V dx = 2.0 * L.p1 * x[g] * y[g] + L.p2 * (r2 + 2.0 * x[g] * x[g]);
            const V dy = L.p1 * (r2 + 2.0 * y[g] * y[g]) + 2.0 * L.p2 * x[g] * y[g];
            x[g] = (x0[g] - dx) * icdist;
            y[g] = (y0[g] - dy) * icdist;
        }
    }
    long long any = 0;
    for (int g = 0; g < G; ++g)
        for (size_t i = 0; i < sizeof(V) / sizeof(double); ++i) any |= zero[g][i];
    return any == 0;
}

template <class V>
__attribute__((always_inline)) inline bool undistortLanes(const Lens& L, V& x, V& y)
{
    return undistortLanes<V, 1>(L, &x, &y);
}

#if defined(__SSE2__)
// Two points at once. False, with the points untouched, when a radial factor of either point is 0: that pair
// takes the plain path.
bool undistortPair(const Lens& L, tagQuarrinLaserPoint2d* pt)
{
    double* d0 = &pt[0].x;
    double* d1 = &pt[1].x;
    const __m128d a = _mm_loadu_pd(d0), b = _mm_loadu_pd(d1);  // (u0, v0), (u1, v1)
    __m128d x = (_mm_unpacklo_pd(a, b) - L.cx) / L.fx, y = (_mm_unpackhi_pd(a, b) - L.cy) / L.fy;
    if (!undistortLanes(L, x, y)) return false;
    const __m128d u = x * L.fx + L.cx, v = y * L.fy + L.cy;
    _mm_storeu_pd(d0, _mm_unpacklo_pd(u, v));
    _mm_storeu_pd(d1, _mm_unpackhi_pd(u, v));
    return true;
}
#endif

#if defined(__SSE2__)
// 2 G points as G pairs.
template <int G>
bool undistortPairs(const Lens& L, tagQuarrinLaserPoint2d* pt)
{
    __m128d x[G], y[G];
    for (int g = 0; g < G; ++g) {
        const __m128d a = _mm_loadu_pd(&pt[2 * g].x), b = _mm_loadu_pd(&pt[2 * g + 1].x);
        x[g] = (_mm_unpacklo_pd(a, b) - L.cx) / L.fx;
        y[g] = (_mm_unpackhi_pd(a, b) - L.cy) / L.fy;
    }
    if (!undistortLanes<__m128d, G>(L, x, y)) return false;
    for (int g = 0; g < G; ++g) {
        const __m128d u = x[g] * L.fx + L.cx, v = y[g] * L.fy + L.cy;
        _mm_storeu_pd(&pt[2 * g].x, _mm_unpacklo_pd(u, v));
        _mm_storeu_pd(&pt[2 * g + 1].x, _mm_unpackhi_pd(u, v));
    }
    return true;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QL_HAVE_AVX_UNDISTORT 1
// Four points at once; the lanes hold the points 0, 2, 1, 3.
__attribute__((target("avx"))) bool undistortQuad(const Lens& L, tagQuarrinLaserPoint2d* pt)
{
    double* d01 = &pt[0].x;
    double* d23 = &pt[2].x;
    const __m256d a = _mm256_loadu_pd(d01), b = _mm256_loadu_pd(d23);  // (u0, v0, u1, v1), (u2, v2, u3, v3)
    __m256d x = (_mm256_unpacklo_pd(a, b) - L.cx) / L.fx, y = (_mm256_unpackhi_pd(a, b) - L.cy) / L.fy;
    if (!undistortLanes(L, x, y)) return false;
    const __m256d u = x * L.fx + L.cx, v = y * L.fy + L.cy;
    _mm256_storeu_pd(d01, _mm256_unpacklo_pd(u, v));
    _mm256_storeu_pd(d23, _mm256_unpackhi_pd(u, v));
    return true;
}

// 4 G points as G groups of four: the lanes of each hold the points 0, 2, 1, 3 of their four.
template <int G>
__attribute__((target("avx"))) bool undistortQuads(const Lens& L, tagQuarrinLaserPoint2d* pt)
{
    __m256d x[G], y[G];
    for (int g = 0; g < G; ++g) {
        const __m256d a = _mm256_loadu_pd(&pt[4 * g].x), b = _mm256_loadu_pd(&pt[4 * g + 2].x);
        x[g] = (_mm256_unpacklo_pd(a, b) - L.cx) / L.fx;
        y[g] = (_mm256_unpackhi_pd(a, b) - L.cy) / L.fy;
    }
    if (!undistortLanes<__m256d, G>(L, x, y)) return false;
    for (int g = 0; g < G; ++g) {
        const __m256d u = x[g] * L.fx + L.cx, v = y[g] * L.fy + L.cy;
        _mm256_storeu_pd(&pt[4 * g].x, _mm256_unpacklo_pd(u, v));
        _mm256_storeu_pd(&pt[4 * g + 2].x, _mm256_unpackhi_pd(u, v));
    }
    return true;
}

#define QL_HAVE_AVX512_UNDISTORT 1
// Eight points at once; the 128-bit unpacks leave the lanes holding the points 0, 4, 1, 5, 2, 6, 3, 7. (The
// masked unpacks with every lane kept: GCC 12's plain ones warn about their own undefined operand.)
__attribute__((target("avx512f"))) bool undistortOct(const Lens& L, tagQuarrinLaserPoint2d* pt)
{
    double* d03 = &pt[0].x;
    double* d47 = &pt[4].x;
    const __m512d a = _mm512_loadu_pd(d03), b = _mm512_loadu_pd(d47);
    __m512d x = (_mm512_maskz_unpacklo_pd(0xFF, a, b) - L.cx) / L.fx;
    __m512d y = (_mm512_maskz_unpackhi_pd(0xFF, a, b) - L.cy) / L.fy;
    if (!undistortLanes(L, x, y)) return false;
    const __m512d u = x * L.fx + L.cx, v = y * L.fy + L.cy;
    _mm512_storeu_pd(d03, _mm512_maskz_unpacklo_pd(0xFF, u, v));
    _mm512_storeu_pd(d47, _mm512_maskz_unpackhi_pd(0xFF, u, v));
    return true;
}

// 8 G points as G groups of eight, laid out as undistortOct's.
template <int G>
__attribute__((target("avx512f"))) bool undistortOcts(const Lens& L, tagQuarrinLaserPoint2d* pt)
{
    __m512d x[G], y[G];
    for (int g = 0; g < G; ++g) {
        const __m512d a = _mm512_loadu_pd(&pt[8 * g].x), b = _mm512_loadu_pd(&pt[8 * g + 4].x);
        x[g] = (_mm512_maskz_unpacklo_pd(0xFF, a, b) - L.cx) / L.fx;
        y[g] = (_mm512_maskz_unpackhi_pd(0xFF, a, b) - L.cy) / L.fy;
    }
    if (!undistortLanes<__m512d, G>(L, x, y)) return false;
    for (int g = 0; g < G; ++g) {
        const __m512d u = x[g] * L.fx + L.cx, v = y[g] * L.fy + L.cy;
        _mm512_storeu_pd(&pt[8 * g].x, _mm512_maskz_unpacklo_pd(0xFF, u, v));
        _mm512_storeu_pd(&pt[8 * g + 4].x, _mm512_maskz_unpackhi_pd(0xFF, u, v));
    }
    return true;
}
#endif

// The laser-plane intersection of one column's ray.
struct Ray {
    double fx, cx, fy, cy, a, b, c, upper;
    const double* R;
    const double* T;
};

Ray rayOf(const tagCalibrationInfo& cal, const tagROIInfo& roi)
{
    return Ray{cal.cameraMatrix[0], cal.cameraMatrix[2], cal.cameraMatrix[4], cal.cameraMatrix[5],
               cal.laserPlane[0], cal.laserPlane[1], cal.laserPlane[2],
               static_cast<double>(static_cast<long long>(roi.x) + roi.w) - 0.5, cal.Ra, cal.Ta};
}

// out is left (0, 0, 0) when the column has no point.
void intersectOne(const Ray& r, const tagQuarrinLaserPoint2d& pt, tagQuarrinLaserPoint3d& out)
{
    const double* R = r.R;
    const double* T = r.T;
    const double u = pt.x, v = pt.y;
    const double xp = (u - r.cx) / r.fx;
    const double yp = (v - r.cy) / r.fy;
    const double along = 1.0 - r.b * xp - r.c * yp;
    // along == 0: the ray runs parallel to the laser plane.
    if (u > -0.5 && u < r.upper && along != 0.0) {
        const double Zc = r.a / along;
        const double Xc = xp * Zc;
        const double Yc = yp * Zc;
        const tagQuarrinLaserPoint3d q(R[0] * Xc + R[1] * Yc + R[2] * Zc + T[0], R[3] * Xc + R[4] * Yc + R[5] * Zc + T[1],
                                       R[6] * Xc + R[7] * Yc + R[8] * Zc + T[2]);
        // A ray parallel to the plane (or a NaN row) gives no point rather than one at infinity.
        if (finite3(q)) out = q;
    }
}

// intersectOne on K columns side by side on plain arrays, with its tests as flags rather than branches, so that
// a compiler may put the columns into vector registers; every column is written, (0, 0, 0) where it has no point.
template <int K>
void intersectBlock(const Ray& r, const bool* valid, const tagQuarrinLaserPoint2d* pts, tagQuarrinLaserPoint3d* out)
{
    const double* R = r.R;
    const double* T = r.T;
    double X[K], Y[K], Z[K];
    long long keep[K];
    for (int l = 0; l < K; ++l) {
        const double u = pts[l].x, v = pts[l].y;
        const double xp = (u - r.cx) / r.fx;
        const double yp = (v - r.cy) / r.fy;
        const double along = 1.0 - r.b * xp - r.c * yp;
        const double Zc = r.a / along;
        const double Xc = xp * Zc;
        const double Yc = yp * Zc;
        X[l] = R[0] * Xc + R[1] * Yc + R[2] * Zc + T[0];
        Y[l] = R[3] * Xc + R[4] * Yc + R[5] * Zc + T[1];
        Z[l] = R[6] * Xc + R[7] * Yc + R[8] * Zc + T[2];
        keep[l] = valid[l] & (u > -0.5) & (u < r.upper) & (along != 0.0) & std::isfinite(X[l]) &
                  std::isfinite(Y[l]) & std::isfinite(Z[l]);
    }
    for (int l = 0; l < K; ++l)
        out[l] = keep[l] ? tagQuarrinLaserPoint3d(X[l], Y[l], Z[l]) : tagQuarrinLaserPoint3d();
}

#if defined(__SSE2__)
// intersectAVX's work two columns at a time. Returns how many columns it did (a multiple of 2).
size_t intersectSSE2(const Ray& r, const bool* valid, const tagQuarrinLaserPoint2d* pts, size_t n,
                     tagQuarrinLaserPoint3d* out)
{
    const __m128d fx = _mm_set1_pd(r.fx), cx = _mm_set1_pd(r.cx), fy = _mm_set1_pd(r.fy), cy = _mm_set1_pd(r.cy),
                  a = _mm_set1_pd(r.a), b = _mm_set1_pd(r.b), c = _mm_set1_pd(r.c), one = _mm_set1_pd(1.0),
                  low = _mm_set1_pd(-0.5), upper = _mm_set1_pd(r.upper), zero = _mm_setzero_pd(),
                  inf = _mm_set1_pd(std::numeric_limits<double>::infinity()),
                  magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    __m128d R[9], T[3];
    for (int k = 0; k < 9; ++k) R[k] = _mm_set1_pd(r.R[k]);
    for (int k = 0; k < 3; ++k) T[k] = _mm_set1_pd(r.T[k]);
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d p0 = _mm_loadu_pd(&pts[i].x), p1 = _mm_loadu_pd(&pts[i + 1].x);
        const __m128d u = _mm_unpacklo_pd(p0, p1), v = _mm_unpackhi_pd(p0, p1);
        const __m128d xp = _mm_div_pd(_mm_sub_pd(u, cx), fx);
        const __m128d yp = _mm_div_pd(_mm_sub_pd(v, cy), fy);
        const __m128d along = _mm_sub_pd(_mm_sub_pd(one, _mm_mul_pd(b, xp)), _mm_mul_pd(c, yp));
        const __m128d Zc = _mm_div_pd(a, along);
        const __m128d Xc = _mm_mul_pd(xp, Zc);
        const __m128d Yc = _mm_mul_pd(yp, Zc);
        auto row = [&](int k) {
            return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(R[3 * k], Xc), _mm_mul_pd(R[3 * k + 1], Yc)),
                                         _mm_mul_pd(R[3 * k + 2], Zc)),
                              T[k]);
        };
        const __m128d X = row(0), Y = row(1), Z = row(2);
        auto finite = [&](__m128d q) { return _mm_cmplt_pd(_mm_and_pd(q, magnitude), inf); };
        const __m128d given = _mm_castsi128_pd(_mm_set_epi64x(-static_cast<long long>(valid[i + 1] != 0),
                                                              -static_cast<long long>(valid[i] != 0)));
        __m128d keep = _mm_and_pd(given, _mm_and_pd(_mm_cmpgt_pd(u, low), _mm_cmplt_pd(u, upper)));
        keep = _mm_and_pd(keep, _mm_cmpneq_pd(along, zero));
        keep = _mm_and_pd(keep, _mm_and_pd(finite(X), _mm_and_pd(finite(Y), finite(Z))));
        const __m128d x = _mm_and_pd(X, keep), y = _mm_and_pd(Y, keep), z = _mm_and_pd(Z, keep);
        double* o = &out[i].x;
        _mm_storeu_pd(o, _mm_unpacklo_pd(x, y));
        _mm_store_sd(o + 2, z);
        _mm_storeu_pd(o + 3, _mm_unpackhi_pd(x, y));
        _mm_storeh_pd(o + 5, z);
    }
    return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QL_HAVE_AVX_INTERSECT 1
static_assert(sizeof(tagQuarrinLaserPoint3d) == 3 * sizeof(double), "points are stored as three packed doubles");

// Four columns at a time with the same operations in the same order as intersectOne (no fused multiply-add),
// so the bits are the same. Every column of the four is written, (0, 0, 0) where it has no point, so the
// caller need not clear the list first; the tests of a column are made as lane masks, with no branch.
// Returns how many columns it did (a multiple of 4).
__attribute__((target("avx2"))) size_t intersectAVX(const Ray& r, const bool* valid, const tagQuarrinLaserPoint2d* pts,
                                                   size_t n, tagQuarrinLaserPoint3d* out)
{
    const __m256d fx = _mm256_set1_pd(r.fx), cx = _mm256_set1_pd(r.cx), fy = _mm256_set1_pd(r.fy),
                  cy = _mm256_set1_pd(r.cy), a = _mm256_set1_pd(r.a), b = _mm256_set1_pd(r.b),
                  c = _mm256_set1_pd(r.c), one = _mm256_set1_pd(1.0), low = _mm256_set1_pd(-0.5),
                  upper = _mm256_set1_pd(r.upper), zero = _mm256_setzero_pd(),
                  inf = _mm256_set1_pd(std::numeric_limits<double>::infinity()),
                  magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    __m256d R[9], T[3];
    for (int k = 0; k < 9; ++k) R[k] = _mm256_set1_pd(r.R[k]);
    for (int k = 0; k < 3; ++k) T[k] = _mm256_set1_pd(r.T[k]);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d p01 = _mm256_loadu_pd(&pts[i].x), p23 = _mm256_loadu_pd(&pts[i + 2].x);
        // Lanes in column order.
        const __m256d u = _mm256_permute4x64_pd(_mm256_unpacklo_pd(p01, p23), 0xD8);
        const __m256d v = _mm256_permute4x64_pd(_mm256_unpackhi_pd(p01, p23), 0xD8);
        const __m256d xp = _mm256_div_pd(_mm256_sub_pd(u, cx), fx);
        const __m256d yp = _mm256_div_pd(_mm256_sub_pd(v, cy), fy);
        const __m256d along = _mm256_sub_pd(_mm256_sub_pd(one, _mm256_mul_pd(b, xp)), _mm256_mul_pd(c, yp));
        const __m256d Zc = _mm256_div_pd(a, along);
        const __m256d Xc = _mm256_mul_pd(xp, Zc);
        const __m256d Yc = _mm256_mul_pd(yp, Zc);
        auto row = [&](int k) __attribute__((target("avx2"))) {
            return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(R[3 * k], Xc), _mm256_mul_pd(R[3 * k + 1], Yc)),
                                               _mm256_mul_pd(R[3 * k + 2], Zc)),
                                 T[k]);
        };
        const __m256d X = row(0), Y = row(1), Z = row(2);
        auto finite = [&](__m256d q) __attribute__((target("avx2"))) {
            return _mm256_cmp_pd(_mm256_and_pd(q, magnitude), inf, _CMP_LT_OQ);
        };
        uint32_t flags;
        std::memcpy(&flags, valid + i, sizeof flags);
        const __m256i marks = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(flags)));
        const __m256d given = _mm256_castsi256_pd(_mm256_cmpgt_epi64(marks, _mm256_setzero_si256()));
        __m256d keep = _mm256_and_pd(given, _mm256_cmp_pd(u, low, _CMP_GT_OQ));
        keep = _mm256_and_pd(keep, _mm256_cmp_pd(u, upper, _CMP_LT_OQ));
        keep = _mm256_and_pd(keep, _mm256_cmp_pd(along, zero, _CMP_NEQ_UQ));
        keep = _mm256_and_pd(keep, _mm256_and_pd(finite(X), _mm256_and_pd(finite(Y), finite(Z))));
        const __m256d x = _mm256_and_pd(X, keep), y = _mm256_and_pd(Y, keep), z = _mm256_and_pd(Z, keep);
        // Four (x, y, z) triples from the three coordinate vectors.
        const __m256d xy02 = _mm256_unpacklo_pd(x, y);   // x0 y0 x2 y2
        const __m256d xy13 = _mm256_unpackhi_pd(x, y);   // x1 y1 x3 y3
        const __m256d zx = _mm256_unpacklo_pd(z, xy13);  // z0 x1 z2 x3
        const __m256d yz = _mm256_unpackhi_pd(xy13, z);  // y1 z1 y3 z3
        double* o = &out[i].x;
        _mm256_storeu_pd(o, _mm256_permute2f128_pd(xy02, zx, 0x20));
        _mm256_storeu_pd(o + 4, _mm256_permute2f128_pd(yz, xy02, 0x30));
        _mm256_storeu_pd(o + 8, _mm256_permute2f128_pd(zx, yz, 0x31));
    }
    return i;
}
#endif

// Columns without a line point hold (0, 0) and come in runs: such a group takes the one undistorted origin
// instead of its iterations. Bit patterns are compared, so -0 is left to the iterations.
class Origins {
public:
    explicit Origins(const Lens& L) { undistortOne(L, origin_); }

    bool fill(tagQuarrinLaserPoint2d* pt, size_t count) const
    {
        // A group of line points is turned away by its first point.
        if (pt[0].x != 0.0) return false;
        uint64_t bits = 0;
        for (size_t k = 0; k < count; ++k) {
            uint64_t xy[2];
            std::memcpy(xy, &pt[k], sizeof xy);
            bits |= xy[0] | xy[1];
        }
        if (bits != 0) return false;
        std::fill(pt, pt + count, origin_);
        return true;
    }

private:
    tagQuarrinLaserPoint2d origin_{0.0, 0.0};
};

} // namespace

void QuarrinLaserALGO::undistortPoints2(const tagCalibrationInfo* calibration,
                                        std::vector<tagQuarrinLaserPoint2d>& points)
{
    if (!calibration) return;
    const double* m = calibration->cameraMatrix;
    const double* k = calibration->distCoeffs;
    const Lens lens{m[0], m[2], m[4], m[5], k[0], k[1], k[2], k[3], k[4]};
    // Without a focal length there is no undistortion to do: the points stay as found.
    if (lens.fx == 0.0 || lens.fy == 0.0) return;
    const size_t n = points.size();
    size_t i = 0;
    const Origins origins(lens);
    // Level 1 two points at a time, 2 four (AVX), 3 eight; several such groups side by side where they can,
    // so that each group's chain of divisions overlaps the others' instead of waiting on itself. A group
    // with a point without an inverse is done again in smaller groups, down to single points.
    const int path = static_cast<int>(qlcpu::level());
#if defined(QL_HAVE_AVX512_UNDISTORT)
    if (path >= 3) {
        constexpr size_t kOcts = 4;
        for (; i + 8 * kOcts <= n; i += 8 * kOcts) {
            if (origins.fill(&points[i], 8 * kOcts) || undistortOcts<kOcts>(lens, &points[i])) continue;
            for (size_t e = i; e < i + 8 * kOcts; e += 8)
                if (!undistortOct(lens, &points[e]))
                    for (size_t q = e; q < e + 8; q += 4)
                        if (!undistortQuad(lens, &points[q]))
                            for (size_t k = q; k < q + 4; ++k) undistortOne(lens, points[k]);
        }
        for (; i + 8 <= n; i += 8) {
            if (undistortOct(lens, &points[i])) continue;
            for (size_t q = i; q < i + 8; q += 4)
                if (!undistortQuad(lens, &points[q]))
                    for (size_t k = q; k < q + 4; ++k) undistortOne(lens, points[k]);
        }
    }
#endif
#if defined(QL_HAVE_AVX_UNDISTORT)
    if (path >= 2) {
        constexpr size_t kQuads = 4;
        for (; i + 4 * kQuads <= n; i += 4 * kQuads) {
            if (origins.fill(&points[i], 4 * kQuads) || undistortQuads<kQuads>(lens, &points[i])) continue;
            for (size_t q = i; q < i + 4 * kQuads; q += 4)
                if (!undistortQuad(lens, &points[q]))
                    for (size_t k = q; k < q + 4; ++k) undistortOne(lens, points[k]);
        }
        for (; i + 4 <= n; i += 4) {
            if (!undistortQuad(lens, &points[i])) {
                for (size_t k = i; k < i + 4; ++k) undistortOne(lens, points[k]);
            }
        }
    }
#endif
#if defined(__SSE2__)
    if (path >= 1) {
        constexpr size_t kPairs = 4;
        for (; i + 2 * kPairs <= n; i += 2 * kPairs) {
            if (origins.fill(&points[i], 2 * kPairs) || undistortPairs<kPairs>(lens, &points[i])) continue;
            for (size_t q = i; q < i + 2 * kPairs; q += 2)
                if (!undistortPair(lens, &points[q])) {
                    undistortOne(lens, points[q]);
                    undistortOne(lens, points[q + 1]);
                }
        }
        for (; i + 2 <= n; i += 2) {
            if (!undistortPair(lens, &points[i])) {
                undistortOne(lens, points[i]);
                undistortOne(lens, points[i + 1]);
            }
        }
    }
#endif
    if (path == 0) {
        constexpr size_t kBlock = 8;
        for (; i + kBlock <= n; i += kBlock)
            if (!origins.fill(&points[i], kBlock) && !undistortBlock<kBlock>(lens, &points[i]))
                for (size_t k = i; k < i + kBlock; ++k) undistortOne(lens, points[k]);
    }
    for (; i < n; ++i) undistortOne(lens, points[i]);
}

void QuarrinLaserALGO::Cal3DPoint1(const bool* valid, const tagCalibrationInfo* calibration,
                                   const std::vector<tagQuarrinLaserPoint2d>& points,
                                   std::vector<tagQuarrinLaserPoint3d>& out)
{
    if (roi_.w <= 0) {
        out.clear();
        return;
    }
    const size_t w = static_cast<size_t>(roi_.w);
    const Ray ray = calibration ? rayOf(*calibration, roi_) : Ray{};
    // No focal length, no viewing rays: every column is without a point.
    if (!valid || !calibration || ray.fx == 0.0 || ray.fy == 0.0) {
        out.assign(w, tagQuarrinLaserPoint3d());
        return;
    }
    // Every column below is written, so the list is not cleared first: the same size is no work at all.
    out.resize(w);
    const size_t n = std::min(w, points.size());
    size_t i = 0;
#if defined(QL_HAVE_AVX_INTERSECT)
    if (qlcpu::atLeast(qlcpu::CpuLevel::Avx2)) i = intersectAVX(ray, valid, points.data(), n, out.data());
#endif
#if defined(__SSE2__)
    if (qlcpu::atLeast(qlcpu::CpuLevel::Sse2))
        i += intersectSSE2(ray, valid + i, points.data() + i, n - i, out.data() + i);
#endif
    constexpr size_t kBlock = 8;
    for (; i + kBlock <= n; i += kBlock) intersectBlock<kBlock>(ray, valid + i, &points[i], &out[i]);
    for (; i < n; ++i) {
        out[i] = tagQuarrinLaserPoint3d();
        if (valid[i]) intersectOne(ray, points[i], out[i]);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), tagQuarrinLaserPoint3d());
}

void QuarrinLaserALGO::CalRT(const double* plane, double* RT)
{
    if (!RT) return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // c = 0 puts the sensor origin at infinity (Ta = a / c): report a non-finite pose.
    if (!plane || !std::isfinite(plane[0]) || !std::isfinite(plane[1]) || !std::isfinite(plane[2]) ||
        plane[2] == 0.0) {
        std::fill(RT, RT + 12, nan);
        return;
    }
    const double a = plane[0], b = plane[1], c = plane[2];
    try {
        double s = std::sqrt(1.0 + b * b + c * c);
        if (c < 0) s = -s;
        const double vp[3] = {b / s, c / s, -1.0 / s};
        const double vy[3] = {0.0, 1.0, 0.0};
        const Matrix Vp(3, 1, vp);
        const Matrix Vy(3, 1, vy);
        Matrix v_axis = Matrix::cross(Vp, Vy);
        const double theata_to_z = std::acos(std::min(1.0, std::max(-1.0, Vp.data[1][0])));
        Matrix Ra = Matrix::eye(3);
        // Normal already along Y: no rotation, and no axis to normalise.
        if (theata_to_z > 1e-12) {
            v_axis = (v_axis / v_axis.l2norm()) * theata_to_z;
            const double theta = v_axis.l2norm();
            v_axis = v_axis / theta;
            const double kx = v_axis.data[0][0], ky = v_axis.data[1][0], kz = v_axis.data[2][0];
            const double om[9] = {0.0, -kz, ky, kz, 0.0, -kx, -ky, kx, 0.0};
            const Matrix omegav(3, 3, om);
            Ra = Matrix::eye(3) * std::cos(theta) + omegav * std::sin(theta) +
                 (v_axis * ~v_axis) * (1.0 - std::cos(theta));
        }
        Ra.getData(RT);
        RT[9] = 0.0;
        RT[10] = a / c;
        RT[11] = 0.0;
    } catch (...) {
        std::fill(RT, RT + 12, nan);
    }
}

bool QuarrinLaserALGO::IsPoseFinite(const double* RT)
{
    if (!RT) return false;
    for (int i = 0; i < 12; i++)
        if (!std::isfinite(RT[i])) return false;
    return true;
}
