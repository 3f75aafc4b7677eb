// The lens's glare tail: the field of light it throws around the line and glints.
#include "Halo.h"

#include "LightStage.h"
#include "SceneRendererKernels.h"
#include "SceneRendererParts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace qcam {

namespace {

using Halo = SceneFrameGenerator::Halo;

#if defined(__x86_64__) && defined(__GNUC__)
#define QCAM_HALO_WIDE __attribute__((target("avx2")))
#else
#define QCAM_HALO_WIDE
#endif

// Eight floats, one register where the processor has them.
typedef float V8 __attribute__((vector_size(32)));

constexpr double kHaloShift = 0.02;   // px: a centre moved further than this by the halo is flagged
constexpr double kFaintSource = 0.05; // share of the halo floor below which a pixel's tail is not spread

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// y[q] = a * y[q] over rows lo..hi, plus x[q] over rows x0..x1 (inside them): adding nothing elsewhere keeps the
// result what a dense sum gives, bit for bit.
inline __attribute__((always_inline)) void decayAdd(float* __restrict y, float a, int lo, int hi,
                                                    const float* __restrict x, int x0, int x1) {
    for (int q = lo; q < x0; ++q) y[q] = a * y[q];
    for (int q = x0; q <= x1; ++q) y[q] = a * y[q] + x[q];
    for (int q = x1 + 1; q <= hi; ++q) y[q] = a * y[q];
}

inline __attribute__((always_inline)) void scaleAdd(float* __restrict y, float w, const float* __restrict x, int lo,
                                                    int hi) {
    for (int q = lo; q <= hi; ++q) y[q] += w * x[q];
}

typedef int V8I __attribute__((vector_size(32)));
typedef double V2D __attribute__((vector_size(16)));

// Narrows lo..top to the first and last entry of v above thr (lo > top: none), eight at a time while none of
// them is.
inline __attribute__((always_inline)) void trimTo(const float* v, float thr, int* lo, int* top) {
    const V8 t = V8{} + thr;
    auto none = [&](int i) {
        V8 x;
        std::memcpy(&x, v + i, sizeof x);
        const V8I m = x > t;
        return !(m[0] | m[1] | m[2] | m[3] | m[4] | m[5] | m[6] | m[7]);
    };
    while (*lo + 7 <= *top && none(*lo)) *lo += 8;
    while (*lo <= *top && !(v[*lo] > thr)) ++*lo;
    while (*top - 7 >= *lo && none(*top - 7)) *top -= 8;
    while (*top >= *lo && !(v[*top] > thr)) --*top;
}

// Rows q .. q + 8 NV - 1 of one column's light along it, from sources ta .. tb - 1: NV independent sums per
// source, held in registers.
struct AlongRows {
    const Halo::Source* src;
    const float* lights; // by source, from source `first` on
    size_t first;
    const float* taps;   // at tap 0
    V8 faint, norm;
    template <int NV>
    inline __attribute__((always_inline)) void add(size_t ta, size_t tb, int q, float* v) const {
        V8 acc[NV] = {};
        for (size_t t = ta; t < tb; ++t) {
            const V8 light = V8{} + lights[t - first];
            const float* w = taps + (q - src[t].r);
#pragma GCC unroll 8
            for (int j = 0; j < NV; ++j) {
                V8 wj;
                std::memcpy(&wj, w + 8 * j, sizeof wj);
                acc[j] += light * wj;
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < NV; ++j) {
            const V8 x = acc[j] > faint ? acc[j] * norm : V8{};
            std::memcpy(v + 8 * j, &x, sizeof x);
        }
    }
};

// Each source column's light along the column, up to sixty-four rows at a time: each row takes its sources'
// light in their order, kept in registers (adding a source's light where its taps are zero changes nothing).
// Light too faint to bring a hundredth of the floor into any pixel is left out; the rest takes the kernel's
// norm, so that the sums across the columns run on its plain powers.
inline __attribute__((always_inline)) void spreadAlong(Halo& h) {
    const int reach = h.reach;
    const float* wz = h.taps.data() + 64 + reach; // the weights, zeros for 64 taps beyond either end
    const float faint = float(0.01 * h.now.floor) / h.weight[size_t(reach)], norm = h.norm;
    // The taps across add up to 1 / norm: where no column within reach brings more than this along its own
    // column, the halo stays below the floor (with a margin for rounding) and is not drawn.
    const float bright = float(0.999 * h.now.floor) * norm;
    h.runs.clear();
    size_t used = 0; // entries of `along` in use: every one is written before it is read, none is cleared
    h.runOf.assign(size_t(h.now.width), -1);
    const std::vector<Halo::Source>& src = h.now.sources;
    for (size_t s = 0, e; s < src.size(); s = e) {
        const int k = src[s].k, q0 = src[s].r - reach;
        for (e = s; e < src.size() && src[e].k == k;) ++e;
        h.lights.resize(e - s);
        for (size_t t = s; t < e; ++t) h.lights[t - s] = float(src[t].light);
        const int n = src[e - 1].r + reach - q0 + 1;
        const size_t base = used;
        used += size_t((n + 7) / 8 * 8);
        if (h.along.size() < used) h.along.resize(used);
        float* v = h.along.data() + base;
        size_t ta = s, tb = s; // sources within reach of the rows
        const AlongRows rows{src.data(), h.lights.data(), s, wz, V8{} + faint, V8{} + norm};
        for (int c = 0; c < n; c += 64) {
            const int q = q0 + c, nv = std::min(8, (n - c + 7) / 8);
            while (tb < e && src[tb].r <= q + 8 * nv - 1 + reach) ++tb;
            while (ta < tb && src[ta].r < q - reach) ++ta;
            switch (nv) {
            case 1: rows.add<1>(ta, tb, q, v + c); break;
            case 2: rows.add<2>(ta, tb, q, v + c); break;
            case 3: rows.add<3>(ta, tb, q, v + c); break;
            case 4: rows.add<4>(ta, tb, q, v + c); break;
            case 5: rows.add<5>(ta, tb, q, v + c); break;
            case 6: rows.add<6>(ta, tb, q, v + c); break;
            case 7: rows.add<7>(ta, tb, q, v + c); break;
            default: rows.add<8>(ta, tb, q, v + c); break;
            }
        }
        int lo = std::max(0, q0) - q0, top = std::min(h.now.height - 1, q0 + n - 1) - q0;
        trimTo(v, 0.0f, &lo, &top);
        if (lo > top) continue;
        int c0 = lo, c1 = top;
        trimTo(v, bright, &c0, &c1);
        h.runOf[size_t(k)] = int(h.runs.size());
        h.runs.push_back({k, lo + q0, top + q0, c0 + q0, c1 + q0, base + size_t(lo)});
    }
}

// Rows of each block and where each column's rows lie in the field. The span's column `first` starts a block.
void layOutField(Halo& h, int first, int blocks) {
    const int width = h.now.width, L = h.reach + 1;
    // Rows per block: those where its own columns' light or that of the blocks beside it may lift the halo above
    // the floor, and those asked for of its own columns. Every row between them is worked out: a column's drawn
    // rows, from the first to the last above the floor, and the rows asked for are the same in a region as in
    // the full frame.
    h.blockLo.assign(size_t(blocks), INT_MAX);
    h.blockHi.assign(size_t(blocks), INT_MIN);
    for (const Halo::Run& run : h.runs) {
        if (run.c0 > run.c1) continue;
        const size_t j = size_t((run.k - first) / L);
        h.blockLo[j] = std::min(h.blockLo[j], run.c0);
        h.blockHi[j] = std::max(h.blockHi[j], run.c1);
    }
    h.fieldLo.resize(size_t(width));
    h.fieldHi.resize(size_t(width));
    h.fieldAt.resize(size_t(width));
    size_t size = 0;
    h.rowsLo.resize(size_t(blocks));
    h.rowsHi.resize(size_t(blocks));
    for (int j = 0; j < blocks; ++j) {
        int lo = h.blockLo[size_t(j)], hi = h.blockHi[size_t(j)];
        if (j > 0) lo = std::min(lo, h.blockLo[size_t(j - 1)]), hi = std::max(hi, h.blockHi[size_t(j - 1)]);
        if (j + 1 < blocks) lo = std::min(lo, h.blockLo[size_t(j + 1)]), hi = std::max(hi, h.blockHi[size_t(j + 1)]);
        h.rowsLo[size_t(j)] = lo;
        h.rowsHi[size_t(j)] = hi;
    }
    // The rows asked for, in their own block only, of columns with light within reach that may lift the halo
    // above the floor: no other column's halo is drawn.
    h.lifting.assign(size_t(width) + 1, 0);
    for (const Halo::Run& run : h.runs) h.lifting[size_t(run.k) + 1] = run.c0 <= run.c1;
    for (int k = 0; k < width; ++k) h.lifting[size_t(k) + 1] += h.lifting[size_t(k)];
    for (const Halo::Rows& rows : h.now.wanted) {
        const int k0 = std::max(0, rows.k - h.reach), k1 = std::min(width, rows.k + h.reach + 1);
        if (h.lifting[size_t(k1)] == h.lifting[size_t(k0)]) continue;
        const size_t j = size_t((rows.k - first) / L);
        h.rowsLo[j] = std::min(h.rowsLo[j], std::max(0, rows.lo));
        h.rowsHi[j] = std::max(h.rowsHi[j], std::min(h.now.height - 1, rows.hi));
    }
    for (int j = 0; j < blocks; ++j) {
        const int lo = h.rowsLo[size_t(j)], hi = h.rowsHi[size_t(j)];
        for (int t = std::max(0, first + j * L); t < std::min(width, first + (j + 1) * L); ++t) {
            h.fieldLo[size_t(t)] = lo;
            h.fieldHi[size_t(t)] = hi;
            h.fieldAt[size_t(t)] = size;
            if (lo <= hi) size += size_t(hi - lo + 1);
        }
    }
    h.field.resize(size);
}

// Block j's columns: the parts of their windows before the block, inside it and after it.
inline __attribute__((always_inline)) void sumBlock(Halo& h, int j, int first) {
    const int width = h.now.width, L = h.reach + 1;
    const float a = h.power[1];
    const float* pw = h.power.data();
    const int lo = h.rowsLo[size_t(j)], hi = h.rowsHi[size_t(j)];
    if (lo > hi) return;
    const int* runOf = h.runOf.data();
    // A column's light at rows x0..x1 within rows lo..hi (none: nullptr), and the column's field.
    auto xOf = [&](int k, int* x0, int* x1) -> const float* {
        if (k < 0 || k >= width || runOf[k] < 0) return nullptr;
        const Halo::Run& run = h.runs[size_t(runOf[k])];
        *x0 = std::max(run.lo, lo);
        *x1 = std::min(run.top, hi);
        return *x0 <= *x1 ? h.along.data() + run.at - run.lo : nullptr;
    };
    auto out = [&](int t) { return h.field.data() + h.fieldAt[size_t(t)] - h.fieldLo[size_t(t)]; };
    auto anyLight = [&](int k0, int k1) {
        for (int k = std::max(0, k0); k <= std::min(width - 1, k1); ++k)
            if (runOf[k] >= 0) return true;
        return false;
    };
    const int b = first + j * L, e = std::min(width, b + L); // the block's columns b..e-1 (from 0 on)
    h.acc.resize(size_t(hi - lo + 1));
    float* y = h.acc.data() - lo;
    int x0 = 0, x1 = -1;
    // Before the block: column t's window reaches back to t - reach within the block before, weights
    // a^(t - m) = a^(t - b + 1) a^(b - 1 - m), summed from the block's edge backwards.
    const bool before = anyLight(b - L + 1, b - 1);
    if (before) {
        std::fill(y + lo, y + hi + 1, 0.0f);
        for (int m = b - 1; m >= b - L + 1; --m) {
            if (const float* x = xOf(m, &x0, &x1)) scaleAdd(y, pw[b - 1 - m], x, x0, x1);
            const int t = m + L - 1;
            if (t < 0 || t >= e) continue;
            float* __restrict o = out(t);
            const float wt = pw[t - b + 1];
            for (int q = lo; q <= hi; ++q) o[q] = wt * y[q];
        }
    }
    // The block itself, forwards: a^(t - m) for m = b .. t.
    std::fill(y + lo, y + hi + 1, 0.0f);
    bool lit = false;
    for (int t = b; t < e; ++t) {
        if (const float* x = xOf(t, &x0, &x1)) {
            decayAdd(y, a, lo, hi, x, x0, x1);
            lit = true;
        } else if (lit) {
            decayAdd(y, a, lo, hi, nullptr, hi + 1, hi);
        }
        if (t < 0) continue;
        float* __restrict o = out(t);
        const bool more = before && t < b + L - 1;
        if (lit && more)
            for (int q = lo; q <= hi; ++q) o[q] = y[q] + o[q];
        else if (lit)
            for (int q = lo; q <= hi; ++q) o[q] = y[q];
        else if (!more)
            std::fill(o + lo, o + hi + 1, 0.0f);
    }
    // After the block: a^(m - t) = a^(b + L - t) a^(m - b - L) for m = b + L .. t + reach.
    if (anyLight(b + L, b + 2 * L - 2)) {
        std::fill(y + lo, y + hi + 1, 0.0f);
        for (int m = b + L; m <= b + 2 * L - 2; ++m) {
            if (const float* x = xOf(m, &x0, &x1)) scaleAdd(y, pw[m - b - L], x, x0, x1);
            const int t = m - L + 1;
            if (t < 0 || t >= e) continue;
            float* __restrict o = out(t);
            const float wt = pw[b + 2 * L - 1 - m];
            for (int q = lo; q <= hi; ++q) o[q] += wt * y[q];
        }
    }
    // The rest of the block, backwards: a^(m - t) for m = t + 1 .. b + L - 1.
    std::fill(y + lo, y + hi + 1, 0.0f);
    lit = false;
    for (int t = e - 1; t >= std::max(0, b); --t) {
        if (lit) {
            float* __restrict o = out(t);
            for (int q = lo; q <= hi; ++q) o[q] += a * y[q];
        }
        if (const float* x = xOf(t, &x0, &x1)) {
            decayAdd(y, a, lo, hi, x, x0, x1);
            lit = true;
        } else if (lit) {
            decayAdd(y, a, lo, hi, nullptr, hi + 1, hi);
        }
    }
}

// The two-sided sum across the columns in O(1) per pixel, without a subtraction: columns are cut into blocks of
// reach + 1 at fixed optical columns; a column's window then spans its own block and the two beside it, and
// each part is a running sum inside one block (van Herk / Gil-Werman). Where the blocks sit depends only on the
// optical column, and every part reads only columns within reach, so a region or a mirrored read-out gets
// exactly the full frame's values; with nothing but non-negative terms a pixel no source reaches stays 0.
inline __attribute__((always_inline)) void spreadAcross(Halo& h) {
    const int width = h.now.width, L = h.reach + 1;
    const int first = floorDiv(h.now.origin, L) * L - h.now.origin; // span index of the first block's first column
    const int blocks = (width - first + L - 1) / L;
    layOutField(h, first, blocks);
    for (int j = 0; j < blocks; ++j) sumBlock(h, j, first);
}

void spreadPlain(Halo& h) {
    spreadAlong(h);
    spreadAcross(h);
}

QCAM_HALO_WIDE void spreadWide(Halo& h) {
    spreadAlong(h);
    spreadAcross(h);
}

} // namespace

void SceneFrameGenerator::Halo::reset(int w, int h, double tailLength, double floorLight, int firstColumn) {
    std::swap(now, last);
    now.width = w;
    now.height = h;
    now.length = tailLength;
    now.floor = floorLight;
    now.origin = firstColumn;
    now.sources.clear();
    now.wanted.clear();
    wantedAt.assign(size_t(w), -1);
    if (tailLength == weightsLength) return;
    weightsLength = tailLength;
    reach = reachOf(tailLength);
    weight.resize(size_t(2 * reach + 1));
    power.resize(size_t(reach + 1));
    taps.assign(size_t(2 * reach + 1 + 128), 0.0f);
    const double a = std::exp(-1.0 / tailLength);
    double sum = 0.0;
    for (int d = -reach; d <= reach; ++d) sum += std::pow(a, std::abs(d));
    for (int d = -reach; d <= reach; ++d) weight[size_t(d + reach)] = float(std::pow(a, std::abs(d)) / sum);
    std::copy(weight.begin(), weight.end(), taps.begin() + 64);
    for (int d = 0; d <= reach; ++d) power[size_t(d)] = float(std::pow(a, d));
    norm = float(1.0 / sum);
}

void SceneFrameGenerator::Halo::take(int k, int r0, double* light, int n, double share, double faint) {
    // Written in place: a source built aside and copied in stalls on its store.
    std::vector<Source>& sources = now.sources;
    const size_t at = sources.size();
    sources.resize(at + size_t(n));
    Source* out = sources.data() + at;
    for (int q = 0; q < n; ++q) {
        const double given = share * light[q];
        if (!(given > faint)) continue;
        out->k = k;
        out->r = r0 + q;
        out->light = given;
        ++out;
        light[q] -= given;
    }
    sources.resize(size_t(out - sources.data()));
}

void SceneFrameGenerator::Halo::wantLineRows(int k, int r0, const double* light, int n, double clip) {
    // Four running maxima, in two vectors: exact in any order.
    V2D m0 = {}, m1 = {};
    int q = 0;
    for (; q + 4 <= n; q += 4) {
        V2D x0, x1;
        std::memcpy(&x0, light + q, sizeof x0);
        std::memcpy(&x1, light + q + 2, sizeof x1);
        m0 = m0 > x0 ? m0 : x0;
        m1 = m1 > x1 ? m1 : x1;
    }
    double peak = std::max(std::max(m0[0], m0[1]), std::max(m1[0], m1[1]));
    for (; q < n; ++q) peak = std::max(peak, light[q]);
    const double least = 0.1 * std::min(peak, clip);
    int a = 0, b = n - 1;
    while (a < b && !(std::min(light[a], clip) >= least)) ++a;
    while (b > a && !(std::min(light[b], clip) >= least)) --b;
    want(k, r0 + a, r0 + b, least);
}

bool SceneFrameGenerator::Halo::wideLoops() { return scene::wideVectors(); }

void SceneFrameGenerator::Halo::spread() {
    active = !now.sources.empty();
    if (!active || (lastSpread && now == last)) return;
    lastSpread = true;
    if (!plain && wideLoops())
        spreadWide(*this);
    else
        spreadPlain(*this);
    colLo.assign(size_t(now.width), INT_MAX);
    colHi.assign(size_t(now.width), INT_MIN);
    const float floorF = float(now.floor);
    for (int t = 0; t < now.width; ++t) {
        int lo = fieldLo[size_t(t)], hi = fieldHi[size_t(t)];
        if (lo > hi) continue;  // no field for this column: its offset would point nowhere
        const float* col = field.data() + fieldAt[size_t(t)] - lo;
        while (lo <= hi && !(col[lo] > floorF)) ++lo;
        while (hi >= lo && !(col[hi] > floorF)) --hi;
        if (lo <= hi) colLo[size_t(t)] = lo, colHi[size_t(t)] = hi;
    }
}

// The lens's tail takes its share of every pixel's light before the sensor sees it. A column whose
// light is too weak for its tail to reach the floor even where the neighbours' tails add up keeps its light:
// that bounds the work to bright lines and glints, and leaves at most the floor's worth undrawn beside them.
bool SceneFrameGenerator::Halo::takeFrom(LightStage& light, const std::vector<double>& truthV,
                                         const scene::RegionRows& rows, int sensorColumns, double share) {
    Halo& h = *this;
    const double least = h.now.floor / (share * h.weight[size_t(h.reach)]), faint = kFaintSource * h.now.floor;
    for (int k = 0; k < int(light.spans.size()); ++k) {
        const LightStage::Span& s = light.spans[size_t(k)];
        double* values = light.values.data() + s.at;
        const int n = s.r1 - s.r0 + 1;
        if (n <= 0) continue;
        // No light is negative: the sum's first part above the bound decides, as the whole sum would.
        double power = 0.0;
        for (int q = 0; q < n && !(power > least); ++q) power += values[q];
        // The kernel's weights add up to one: pixels too faint to give more than `faint` to any pixel's halo
        // together keep their light, and the halo anywhere lacks at most that.
        if (power > least) h.take(k, s.r0, values, n, share, faint);
        const int u = light.now.firstColumn + k;
        if (u < 0 || u >= sensorColumns || !std::isfinite(truthV[size_t(u)]) || !rows.holds(truthV[size_t(u)]))
            continue;
        const int a = std::max(s.r0, rows.first), b = std::min(s.r1, rows.last);
        if (a <= b) h.wantLineRows(k, a, values + (a - s.r0), b - a + 1, scene::kFullScale / 16.0);
    }
    if (h.now.sources.empty()) return false;
    h.spread();
    return true;
}

// Columns whose line centre the halo moves further than a finder's accuracy: the halo's first moment about the
// centre of the column's own light, over the rows a finder takes it from (its light above a tenth of its peak),
// against all the light there.
void SceneFrameGenerator::Halo::flagShifts(const FrameRequest& request, const LightStage& light, int sensorColumns,
                                           std::vector<unsigned char>& flags) const {
    const Halo& h = *this;
    const double clip = scene::kFullScale / 16.0;
    for (int i = 0; i < request.width; ++i) {
        const int u = opticalColumn(request, i), k = u - light.now.firstColumn;
        int lo, hi;
        if (u < 0 || u >= sensorColumns || !h.rowsOf(k, &lo, &hi)) continue;
        if (h.wantedAt[size_t(k)] < 0) continue;
        const Halo::Rows* rows = &h.now.wanted[size_t(h.wantedAt[size_t(k)])];
        const LightStage::Span& s = light.spans[size_t(k)];
        const double* values = light.values.data() + s.at;
        const double least = rows->least;
        // One pass: the halo's moment about the centre v is its moment about row r0 less v times its sum. The
        // field holds these rows; between the first and the last row above the tenth, a fainter row adds zeros.
        const float* e = h.column(k);
        const int a = rows->lo - s.r0, b = rows->hi - s.r0;
        double own = 0.0, ownMoment = 0.0, halo = 0.0, haloMoment = 0.0;
        for (int q = a; q <= b; ++q) {
            const double l = std::min(values[q], clip);
            const bool in = l >= least;
            const double x = in ? double(e[s.r0 + q]) : 0.0;
            own += in ? l : 0.0;
            ownMoment += q * (in ? l : 0.0);
            halo += x;
            haloMoment += q * x;
        }
        if (!(own > 0.0)) continue;
        const double moment = haloMoment - ownMoment / own * halo, sum = own + halo;
        if (std::fabs(moment / sum) > kHaloShift) flags[size_t(i)] |= kTruthSeveral;
    }
}

} // namespace qcam
