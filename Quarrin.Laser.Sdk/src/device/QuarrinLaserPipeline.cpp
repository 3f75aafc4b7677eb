/*
 * Turns one image of the region into one laser profile held in per-column arrays. resize must run
 * first: it sizes the column buffers to the region width and keeps them while the size is
 * unchanged. extract then clears the mask and collects line points into pts with the chain of the
 * sensor model and algorithm mode. profile undistorts those points, writes their image positions,
 * builds the 3D cloud, applies the chosen filters, and fills x, y, z and valid, either column by
 * column or from the downsampled cloud, returning the kept count. The column passes have AVX2,
 * SSE2 and plain versions, chosen at run time by CPU level, with the plain loop taking the columns
 * the wider ones leave.
 */
#include "device/QuarrinLaserPipeline.h"

#include "algo/QuarrinLaserALGO.h"

#include "CpuLevel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Set only for x86-64 GCC-compatible builds; the AVX2 functions are compiled with a per-function
// target and used only after the run-time CPU check.
#define QL_HAVE_AVX2_COLUMNS 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Image position relative to the region, truncated toward zero; a position that is not a number is 0
// and one beyond the int range is held at its end rather than converted with undefined behaviour.
int imagePosition(double v)
{
    if (!std::isfinite(v)) return 0;
    // For example 3.0e9 is held at INT_MAX, and -2.7 truncates to -2.
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// An image of the region, sized on first use by the chain that needs it; its content is overwritten whole
// by the stage that writes it before any stage reads it.
uint8_t* image(std::vector<uint8_t>& v, size_t n)
{
    // A buffer of the same size is reused without clearing; a new size reallocates it zeroed.
    if (v.size() != n) v.assign(n, 0);
    return v.data();
}

bool hasPoint(const tagQuarrinLaserPoint3d& p)
{
    // The origin (0, 0, 0) counts as no point, and any coordinate that is not finite rejects the
    // point; the bitwise operators evaluate every test without branching.
    return ((p.x != 0.0) | (p.y != 0.0) | (p.z != 0.0)) & std::isfinite(p.x) & std::isfinite(p.y) &
           std::isfinite(p.z);
}

void positionsPlain(const tagQuarrinLaserPoint2d* pts, size_t n, double rx, double ry, int* px, int* py)
{
    for (size_t i = 0; i < n; ++i) {
        // Positions are relative to the region origin: x 105.7 with region x 100 gives 5.
        px[i] = imagePosition(pts[i].x - rx);
        py[i] = imagePosition(pts[i].y - ry);
    }
}

int columnsPlain(const tagQuarrinLaserPoint3d* c, size_t n, double zMin, double zMax, bool* m, unsigned char* v,
                 float* px, float* py, float* pz)
{
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        // The mask is narrowed in place, so after this pass it marks the columns holding a point,
        // before the Z clip.
        const bool has = m[i] && hasPoint(c[i]);
        m[i] = has;
        // Written as a keep test so that a Z that is not a number is never kept.
        const bool keep = has && zMin <= c[i].z && c[i].z <= zMax;
        // A column that is not kept gets zeros in all three outputs and 0 in v.
        v[i] = keep ? 1 : 0;
        px[i] = keep ? static_cast<float>(c[i].x) : 0.0f;
        py[i] = keep ? static_cast<float>(c[i].y) : 0.0f;
        pz[i] = keep ? static_cast<float>(c[i].z) : 0.0f;
        count += keep;
    }
    return count;
}

#if defined(__SSE2__)
// columnsPlain two columns at a time. Returns how many columns it did (a multiple of 2).
size_t columnsSSE2(const tagQuarrinLaserPoint3d* c, size_t n, double zMin, double zMax, bool* m, unsigned char* v,
                   float* px, float* py, float* pz, int& count)
{
    const __m128d zero = _mm_setzero_pd(), low = _mm_set1_pd(zMin), high = _mm_set1_pd(zMax);
    const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
    // Clearing the sign bit gives the magnitude; an ordered less-than against infinity is false
    // for both infinities and for not-a-number.
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    auto finite = [&](__m128d q) { return _mm_cmplt_pd(_mm_and_pd(q, magnitude), inf); };
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const double* d = &c[i].x;
        const __m128d m0 = _mm_loadu_pd(d), m1 = _mm_loadu_pd(d + 2), m2 = _mm_loadu_pd(d + 4);
        // Two points are six consecutive doubles x0 y0 z0 x1 y1 z1; the shuffles regroup them into
        // lanes of X, Y and Z for columns i and i+1.
        const __m128d X = _mm_shuffle_pd(m0, m1, 2), Y = _mm_shuffle_pd(m0, m2, 1), Z = _mm_shuffle_pd(m1, m2, 2);
        // A true flag negated is all ones; the high lane takes column i+1.
        const __m128d given = _mm_castsi128_pd(_mm_set_epi64x(-static_cast<long long>(m[i + 1]),
                                                              -static_cast<long long>(m[i])));
        // The not-equal compare is unordered, so a not-a-number coordinate passes here and is
        // rejected by the finite test.
        const __m128d nonzero =
            _mm_or_pd(_mm_or_pd(_mm_cmpneq_pd(X, zero), _mm_cmpneq_pd(Y, zero)), _mm_cmpneq_pd(Z, zero));
        const __m128d has =
            _mm_and_pd(_mm_and_pd(given, nonzero), _mm_and_pd(finite(X), _mm_and_pd(finite(Y), finite(Z))));
        const __m128d keep = _mm_and_pd(has, _mm_and_pd(_mm_cmple_pd(low, Z), _mm_cmple_pd(Z, high)));
        const int hasBits = _mm_movemask_pd(has), keepBits = _mm_movemask_pd(keep);
        m[i] = hasBits & 1;
        m[i + 1] = hasBits >> 1;
        v[i] = static_cast<unsigned char>(keepBits & 1);
        v[i + 1] = static_cast<unsigned char>(keepBits >> 1);
        // And-ing with keep zeroes the dropped lanes before conversion; storel writes just the two
        // floats of this pair.
        _mm_storel_pi(reinterpret_cast<__m64*>(px + i), _mm_cvtpd_ps(_mm_and_pd(X, keep)));
        _mm_storel_pi(reinterpret_cast<__m64*>(py + i), _mm_cvtpd_ps(_mm_and_pd(Y, keep)));
        _mm_storel_pi(reinterpret_cast<__m64*>(pz + i), _mm_cvtpd_ps(_mm_and_pd(Z, keep)));
        count += (keepBits & 1) + (keepBits >> 1);
    }
    return i;
}
#endif

#if defined(QL_HAVE_AVX2_COLUMNS)
// The plain passes four columns at a time; each returns how many columns it did (a multiple of 4).

__attribute__((target("avx2"))) size_t positionsAVX2(const tagQuarrinLaserPoint2d* pts, size_t n, double rx,
                                                      double ry, int* px, int* py)
{
    const __m256d ox = _mm256_set1_pd(rx), oy = _mm256_set1_pd(ry);
    const __m256d lo = _mm256_set1_pd(static_cast<double>(INT_MIN)), hi = _mm256_set1_pd(static_cast<double>(INT_MAX));
    const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    // Truncation toward zero of the value held within the int range; not a number or infinite gives 0.
    auto position = [&](__m256d d) __attribute__((target("avx2"))) {
        const __m256d finite = _mm256_cmp_pd(_mm256_and_pd(d, magnitude), inf, _CMP_LT_OQ);
        // Clamping keeps the conversion in range; lanes that are not finite are zeroed by the mask
        // below, whatever the clamp produced.
        const __m128i t = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(d, lo), hi));
        // The four 64-bit lane masks narrowed to 32 bits each.
        const __m128i keep = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_castpd_si256(finite), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
        return _mm_and_si128(t, keep);
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d p01 = _mm256_loadu_pd(&pts[i].x), p23 = _mm256_loadu_pd(&pts[i + 2].x);
        // p01 holds x0 y0 x1 y1 and p23 holds x2 y2 x3 y3; unpack gives x0 x2 x1 x3 and the
        // permute restores x0 x1 x2 x3, and likewise for y.
        const __m256d u = _mm256_permute4x64_pd(_mm256_unpacklo_pd(p01, p23), 0xD8);
        const __m256d v = _mm256_permute4x64_pd(_mm256_unpackhi_pd(p01, p23), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), position(_mm256_sub_pd(u, ox)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(py + i), position(_mm256_sub_pd(v, oy)));
    }
    return i;
}

__attribute__((target("avx2"))) size_t columnsAVX2(const tagQuarrinLaserPoint3d* c, size_t n, double zMin,
                                                    double zMax, bool* m, unsigned char* v, float* px, float* py,
                                                    float* pz, int& count)
{
    // Lane bits to four bytes of 0 or 1.
    static const uint32_t kBytes[16] = {0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001,
                                        0x00010100, 0x00010101, 0x01000000, 0x01000001, 0x01000100, 0x01000101,
                                        0x01010000, 0x01010001, 0x01010100, 0x01010101};
    const __m256d zero = _mm256_setzero_pd(), low = _mm256_set1_pd(zMin), high = _mm256_set1_pd(zMax);
    const __m256d inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    auto finite = [&](__m256d q) __attribute__((target("avx2"))) {
        return _mm256_cmp_pd(_mm256_and_pd(q, magnitude), inf, _CMP_LT_OQ);
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double* d = &c[i].x;
        // Four points are twelve consecutive doubles, read as three vectors and regrouped by the
        // permutes and blends into X, Y and Z of columns i to i+3.
        const __m256d m0 = _mm256_loadu_pd(d), m1 = _mm256_loadu_pd(d + 4), m2 = _mm256_loadu_pd(d + 8);
        const __m256d t0 = _mm256_permute2f128_pd(m0, m1, 0x30); // x0 y0 x2 y2
        const __m256d t1 = _mm256_permute2f128_pd(m0, m2, 0x21); // z0 x1 z2 x3
        const __m256d t2 = _mm256_permute2f128_pd(m1, m2, 0x30); // y1 z1 y3 z3
        const __m256d X = _mm256_blend_pd(t0, t1, 0xA), Y = _mm256_shuffle_pd(t0, t2, 0x5),
                      Z = _mm256_blend_pd(t1, t2, 0xA);
        uint32_t flags;
        // The four bool flags are read as one word; widening each byte to 64 bits and comparing
        // with zero turns any nonzero flag into an all-ones lane.
        std::memcpy(&flags, m + i, sizeof flags);
        const __m256i marks = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(flags)));
        const __m256d given = _mm256_castsi256_pd(_mm256_cmpgt_epi64(marks, _mm256_setzero_si256()));
        const __m256d nonzero = _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(X, zero, _CMP_NEQ_UQ),
                                                          _mm256_cmp_pd(Y, zero, _CMP_NEQ_UQ)),
                                             _mm256_cmp_pd(Z, zero, _CMP_NEQ_UQ));
        const __m256d has = _mm256_and_pd(_mm256_and_pd(given, nonzero),
                                          _mm256_and_pd(finite(X), _mm256_and_pd(finite(Y), finite(Z))));
        const __m256d keep = _mm256_and_pd(has, _mm256_and_pd(_mm256_cmp_pd(low, Z, _CMP_LE_OQ),
                                                              _mm256_cmp_pd(Z, high, _CMP_LE_OQ)));
        const int hasBits = _mm256_movemask_pd(has), keepBits = _mm256_movemask_pd(keep);
        std::memcpy(m + i, &kBytes[hasBits], 4);
        std::memcpy(v + i, &kBytes[keepBits], 4);
        _mm_storeu_ps(px + i, _mm256_cvtpd_ps(_mm256_and_pd(X, keep)));
        _mm_storeu_ps(py + i, _mm256_cvtpd_ps(_mm256_and_pd(Y, keep)));
        _mm_storeu_ps(pz + i, _mm256_cvtpd_ps(_mm256_and_pd(Z, keep)));
        // keepBits has one bit per lane, so its population count is the number of kept columns, 0
        // to 4.
        count += __builtin_popcount(static_cast<unsigned>(keepBits));
    }
    return i;
}
#endif

} // namespace

// Negative sizes become 0. The early return needs mask set, so the first call always allocates,
// even for 0 by 0.
void QuarrinLaserPipeline::resize(int width, int height)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == w && height == h && mask) return;
    w = width;
    h = height;
    // Every per-column output is zeroed on a size change; pts and cloud only get capacity, since
    // extract and profile write their content.
    runCount.assign(w, 0);
    vecMaxPoint.assign(w, {});
    vecMaxIndex.assign(w, {});
    pts.reserve(w);
    // The parentheses value-initialize the flags to false; a width of 0 still allocates one flag,
    // so mask is never null after the first resize.
    mask.reset(new bool[w > 0 ? w : 1]());
    cloud.reserve(w);
    x.assign(w, 0.0f);
    y.assign(w, 0.0f);
    z.assign(w, 0.0f);
    valid.assign(w, 0);
    posx.assign(w, 0);
    posy.assign(w, 0);
}

void QuarrinLaserPipeline::extract(QuarrinLaserALGO& algo, SensorModel kind, int algoMode, uint8_t* img)
{
    const int rows = h, cols = w;
    bool* m = mask.get();
    // Every call starts with an empty mask and no points, so nothing of the previous image carries
    // into this one.
    std::memset(m, 0, static_cast<size_t>(w));
    pts.clear();
    // Scratch images are sized to w times h pixels of the region; for example 1280 by 64 gives
    // 81920 bytes.
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    switch (kind) {
    case SensorModel::RX11: {
        uint8_t* blur = image(blurred, n);
        if (algoMode == 0) {
            algo.Cal2DPoint2Fused(m, img, blur, pts, 70);
        } else {
            // hist starts zeroed and is handed first to the blur call and then to the threshold
            // call, so both use the same histogram.
            int64_t hist[256] = {};
            algo.GaussianBlur3Counted(img, blur, hist);
            // Thresholded in place: nothing reads the blurred image after the threshold.
            algo.Otsu2Counted(blur, nullptr, blur, hist, -10);
            algo.screenRuns(m, blur, runCount.data(), vecMaxPoint, vecMaxIndex, pts, rows, cols, false);
        }
        break;
    }
    case SensorModel::RX12: {
        if (algoMode == 0) {
            algo.Cal2DPoint3Fused(m, img, image(blurred, n), pts);
            algo.CalcImageBuffer(nullptr, nullptr, false);
        } else {
            // Nothing reads the blurred and prepared images: not keeping them saves two image writes.
            uint8_t* thr = image(thresholded, n);
            algo.PrepareOtsu3Fused(img, nullptr, nullptr, thr);
            algo.screenRuns(m, thr, runCount.data(), vecMaxPoint, vecMaxIndex, pts, rows, cols, true);
        }
        break;
    }
    case SensorModel::RX13: {
        // No blur on this model: the fixed thresholds work on the raw image.
        uint8_t* thr = image(thresholded, n);
        // Mode 0 passes 140 to both calls; any other mode passes 20 and 180.
        algo.Otsu2(algoMode == 0 ? 140 : 20, thr, img);
        algo.Cal2DPoint1(m, thr, pts, algoMode == 0 ? 140 : 180);
        break;
    }
    case SensorModel::None: break; // no chain: no line points
    }
}

// Order matters: points are undistorted before their image positions and 3D points are computed,
// and the cloud is made one entry per column before the filters and the column pass.
int QuarrinLaserPipeline::profile(QuarrinLaserALGO& algo, const tagCalibrationInfo& calibration,
                                  SensorModel kind, const QuarrinLaserSettings& s)
{
    const size_t cols = static_cast<size_t>(w);
    const tagROIInfo& roi = algo.GetROIInfo();
    bool* m = mask.get();

    algo.undistortPoints2(&calibration, pts);
    imagePositions(roi);

    algo.Cal3DPoint1(m, &calibration, pts, cloud);
    // A shorter cloud is padded with default points and a longer one is cut, so the filters and
    // keepColumns see exactly w entries.
    cloud.resize(cols);
    // RX11 uses the alternative outlier and median functions; the Gaussian filter is the same for
    // every model.
    const bool rx11 = kind == SensorModel::RX11;
    if (s.outlierDetect) {
        if (rx11) algo.Outlierdetect2(cloud, s.outlierWin, s.outlierThd);
        else algo.Outlierdetect(cloud, s.outlierWin, s.outlierThd);
    }
    if (s.filter1) {
        if (rx11) algo.medianfilter2(cloud, s.filter1Win);
        else algo.medianfilter(cloud, s.filter1Win);
    }
    if (s.filter2) algo.Gaussianfilter(cloud, s.filter2Win);
    // Entry i is still image column i: the point test and the Z clip in one pass.
    if (!s.downsampling) return keepColumns(s.zMin, s.zMax);

    // Downsampling decides the mask anew from its own count.
    const double zMin = s.zMin, zMax = s.zMax;
    int count = 0;
    int kept = 0;
    algo.Downsample(cloud, cloud, s.downsamplingRate, kept); // the first argument is a copy
    // From here entry i is the i-th resampled point, no longer image column i.
    const size_t n = std::min(cloud.size(), cols);
    for (size_t i = 0; i < cols; ++i) {
        // For example w 8, kept 3 and 5 resampled points: columns 0 to 2 are marked, while 3 to 7
        // are not and read zeros.
        m[i] = kept > 0 && i < static_cast<size_t>(kept) && i < n;
        const tagQuarrinLaserPoint3d& p = i < n ? cloud[i] : tagQuarrinLaserPoint3d();
        // Here the keep test checks only the mask and the Z range.
        const bool keep = i < n && m[i] && zMin <= p.z && p.z <= zMax;
        valid[i] = keep ? 1 : 0;
        if (keep) {
            x[i] = static_cast<float>(p.x);
            y[i] = static_cast<float>(p.y);
            z[i] = static_cast<float>(p.z);
            ++count;
        } else {
            x[i] = y[i] = z[i] = 0.0f;
        }
    }
    return count;
}

void QuarrinLaserPipeline::imagePositions(const tagROIInfo& roi)
{
    const size_t cols = static_cast<size_t>(w);
    // Only as many positions as there are points are computed; for example w 10 with 7 points:
    // AVX2 does 4, the plain loop 3, and columns 7 to 9 get 0.
    const size_t n = std::min(cols, pts.size());
    const double rx = static_cast<double>(roi.x), ry = static_cast<double>(roi.y);
    size_t i = 0;
#if defined(QL_HAVE_AVX2_COLUMNS)
    if (qlcpu::atLeast(qlcpu::CpuLevel::Avx2)) i = positionsAVX2(pts.data(), n, rx, ry, posx.data(), posy.data());
#endif
    positionsPlain(pts.data() + i, n - i, rx, ry, posx.data() + i, posy.data() + i);
    std::fill(posx.begin() + static_cast<std::ptrdiff_t>(n), posx.end(), 0);
    std::fill(posy.begin() + static_cast<std::ptrdiff_t>(n), posy.end(), 0);
}

int QuarrinLaserPipeline::keepColumns(double zMin, double zMax)
{
    // When called from profile the cloud has w entries, so n is w there.
    const size_t n = std::min(static_cast<size_t>(w), cloud.size());
    bool* m = mask.get();
    int count = 0;
    size_t i = 0;
#if defined(QL_HAVE_AVX2_COLUMNS)
    // Each wider pass handles a multiple of its width and reports how far it got; for 11 columns
    // AVX2 does 8, SSE2 does 2 and the plain loop 1, all adding to count.
    if (qlcpu::atLeast(qlcpu::CpuLevel::Avx2))
        i = columnsAVX2(cloud.data(), n, zMin, zMax, m, valid.data(), x.data(), y.data(), z.data(), count);
#endif
#if defined(__SSE2__)
    if (qlcpu::atLeast(qlcpu::CpuLevel::Sse2))
        i += columnsSSE2(cloud.data() + i, n - i, zMin, zMax, m + i, valid.data() + i, x.data() + i, y.data() + i,
                         z.data() + i, count);
#endif
    count += columnsPlain(cloud.data() + i, n - i, zMin, zMax, m + i, valid.data() + i, x.data() + i, y.data() + i,
                          z.data() + i);
    for (size_t c = n; c < static_cast<size_t>(w); ++c) {
        m[c] = false;
        valid[c] = 0;
        x[c] = y[c] = z[c] = 0.0f;
    }
    return count;
}
