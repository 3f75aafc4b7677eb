// The lens's glare tail: the field of light it throws around the line and glints.
#include "SceneRendererParts.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qcam {

namespace {

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// y[q] = a * y[q] over rows lo..hi, plus x[q] over rows x0..x1 (inside them): adding nothing elsewhere keeps the
// result what a dense sum gives, bit for bit.
inline void decayAdd(float* __restrict y, float a, int lo, int hi, const float* __restrict x, int x0, int x1) {
    for (int q = lo; q < x0; ++q) y[q] = a * y[q];
    for (int q = x0; q <= x1; ++q) y[q] = a * y[q] + x[q];
    for (int q = x1 + 1; q <= hi; ++q) y[q] = a * y[q];
}

} // namespace

void SceneFrameGenerator::Halo::reset(int w, int h, double tailLength, double floorLight, int firstColumn) {
    spreadValid = spreadValid && w == width && h == height && tailLength == length && floorLight == floor &&
                  firstColumn == origin;
    std::swap(sources, previous);
    sources.clear();
    if (spreadValid) return;
    length = tailLength;
    width = w;
    height = h;
    origin = firstColumn;
    reach = reachOf(length);
    floor = floorLight;
    weight.resize(size_t(2 * reach + 1));
    power.resize(size_t(reach + 1));
    const double a = std::exp(-1.0 / length);
    double sum = 0.0;
    for (int d = -reach; d <= reach; ++d) sum += std::pow(a, std::abs(d));
    for (int d = -reach; d <= reach; ++d) weight[size_t(d + reach)] = float(std::pow(a, std::abs(d)) / sum);
    for (int d = 0; d <= reach; ++d) power[size_t(d)] = float(std::pow(a, d));
    norm = float(1.0 / sum);
}

void SceneFrameGenerator::Halo::spread() {
    active = !sources.empty();
    if (!active || (spreadValid && sources == previous)) return;
    spreadValid = true;
    const float* w = weight.data() + reach; // w[d], d = -reach .. reach
    // Along each source column first (sources come by column, then row), then across the columns.
    runs.clear();
    along.clear();
    for (size_t s = 0, e; s < sources.size(); s = e) {
        const int k = sources[s].k;
        for (e = s; e < sources.size() && sources[e].k == k;) ++e;
        const Run run{k, std::max(0, sources[s].r - reach), std::min(height - 1, sources[e - 1].r + reach), along.size()};
        runs.push_back(run);
        along.resize(run.at + size_t(run.top - run.lo + 1), 0.0f);
        float* v = along.data() + run.at - run.lo;
        for (size_t t = s; t < e; ++t) {
            const int q0 = std::max(run.lo, sources[t].r - reach), q1 = std::min(run.top, sources[t].r + reach);
            const float light = float(sources[t].light);
            const float* wt = w - sources[t].r;
            for (int q = q0; q <= q1; ++q) v[q] += light * wt[q];
        }
    }
    // Light along a column too faint to bring a hundredth of the floor into any pixel is left out; the rest
    // takes the kernel's norm, so that the sums across the columns run on its plain powers.
    const float faint = float(0.01 * floor) / w[0];
    runOf.assign(size_t(width), -1);
    for (size_t i = 0; i < runs.size(); ++i) {
        Run& run = runs[i];
        float* v = along.data() + run.at - run.lo;
        int lo = run.lo, top = run.top;
        while (lo <= top && !(v[lo] > faint)) ++lo;
        while (top >= lo && !(v[top] > faint)) --top;
        for (int q = lo; q <= top; ++q) v[q] = v[q] > faint ? v[q] * norm : 0.0f;
        run.at += size_t(lo - run.lo);
        run.lo = lo;
        run.top = top;
        if (lo <= top) runOf[size_t(run.k)] = int(i);
    }
    spreadAcross();
    colLo.assign(size_t(width), INT_MAX);
    colHi.assign(size_t(width), INT_MIN);
    const float floorF = float(floor);
    for (int t = 0; t < width; ++t) {
        const float* col = field.data() + fieldAt[size_t(t)] - fieldLo[size_t(t)];
        int lo = fieldLo[size_t(t)], hi = fieldHi[size_t(t)];
        while (lo <= hi && !(col[lo] > floorF)) ++lo;
        while (hi >= lo && !(col[hi] > floorF)) --hi;
        if (lo <= hi) colLo[size_t(t)] = lo, colHi[size_t(t)] = hi;
    }
}

// The two-sided sum across the columns in O(1) per pixel, without a subtraction: columns are cut into blocks of
// reach + 1 at fixed optical columns; a column's window then spans its own block and the two beside it, and
// each part is a running sum inside one block (van Herk / Gil-Werman). Where the blocks sit depends only on the
// optical column, and every part reads only columns within reach, so a region or a mirrored read-out gets
// exactly the full frame's values; with nothing but non-negative terms a pixel no source reaches stays 0.
void SceneFrameGenerator::Halo::spreadAcross() {
    const int L = reach + 1;
    const float a = power[1];
    const float* pw = power.data();
    const int first = floorDiv(origin, L) * L - origin; // span index of the first block's first column
    const int blocks = (width - first + L - 1) / L;
    // Rows per block: those of its own columns' light, then of the blocks beside it.
    blockLo.assign(size_t(blocks), INT_MAX);
    blockHi.assign(size_t(blocks), INT_MIN);
    for (const Run& run : runs) {
        if (run.lo > run.top) continue;
        const size_t j = size_t((run.k - first) / L);
        blockLo[j] = std::min(blockLo[j], run.lo);
        blockHi[j] = std::max(blockHi[j], run.top);
    }
    fieldLo.resize(size_t(width));
    fieldHi.resize(size_t(width));
    fieldAt.resize(size_t(width));
    size_t size = 0;
    rowsLo.resize(size_t(blocks));
    rowsHi.resize(size_t(blocks));
    for (int j = 0; j < blocks; ++j) {
        int lo = blockLo[size_t(j)], hi = blockHi[size_t(j)];
        if (j > 0) lo = std::min(lo, blockLo[size_t(j - 1)]), hi = std::max(hi, blockHi[size_t(j - 1)]);
        if (j + 1 < blocks) lo = std::min(lo, blockLo[size_t(j + 1)]), hi = std::max(hi, blockHi[size_t(j + 1)]);
        rowsLo[size_t(j)] = lo;
        rowsHi[size_t(j)] = hi;
        for (int t = std::max(0, first + j * L); t < std::min(width, first + (j + 1) * L); ++t) {
            fieldLo[size_t(t)] = lo;
            fieldHi[size_t(t)] = hi;
            fieldAt[size_t(t)] = size;
            if (lo <= hi) size += size_t(hi - lo + 1);
        }
    }
    field.resize(size);
    // A column's light at rows lo..hi (none: nullptr), and the column's field.
    auto xOf = [&](int k, int* x0, int* x1) -> const float* {
        if (k < 0 || k >= width || runOf[size_t(k)] < 0) return nullptr;
        const Run& run = runs[size_t(runOf[size_t(k)])];
        *x0 = run.lo;
        *x1 = run.top;
        return along.data() + run.at - run.lo;
    };
    auto out = [&](int t) { return field.data() + fieldAt[size_t(t)] - fieldLo[size_t(t)]; };
    auto anyLight = [&](int k0, int k1) {
        for (int k = std::max(0, k0); k <= std::min(width - 1, k1); ++k)
            if (runOf[size_t(k)] >= 0) return true;
        return false;
    };
    for (int j = 0; j < blocks; ++j) {
        const int lo = rowsLo[size_t(j)], hi = rowsHi[size_t(j)];
        if (lo > hi) continue;
        const int b = first + j * L, e = std::min(width, b + L); // the block's columns b..e-1 (from 0 on)
        acc.resize(size_t(hi - lo + 1));
        float* y = acc.data() - lo;
        int x0 = 0, x1 = -1;
        // Before the block: column t's window reaches back to t - reach within the block before, weights
        // a^(t - m) = a^(t - b + 1) a^(b - 1 - m), summed from the block's edge backwards.
        const bool before = anyLight(b - L + 1, b - 1);
        if (before) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int m = b - 1; m >= b - L + 1; --m) {
                if (const float* x = xOf(m, &x0, &x1)) {
                    const float wm = pw[b - 1 - m];
                    for (int q = x0; q <= x1; ++q) y[q] += wm * x[q];
                }
                const int t = m + L - 1;
                if (t < 0 || t >= e) continue;
                float* o = out(t);
                const float wt = pw[t - b + 1];
                for (int q = lo; q <= hi; ++q) o[q] = wt * y[q];
            }
        }
        // The block itself, forwards: a^(t - m) for m = b .. t.
        std::fill(acc.begin(), acc.end(), 0.0f);
        bool lit = false;
        for (int t = b; t < e; ++t) {
            if (const float* x = xOf(t, &x0, &x1)) {
                decayAdd(y, a, lo, hi, x, x0, x1);
                lit = true;
            } else if (lit) {
                decayAdd(y, a, lo, hi, nullptr, hi + 1, hi);
            }
            if (t < 0) continue;
            float* o = out(t);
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
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int m = b + L; m <= b + 2 * L - 2; ++m) {
                if (const float* x = xOf(m, &x0, &x1)) {
                    const float wm = pw[m - b - L];
                    for (int q = x0; q <= x1; ++q) y[q] += wm * x[q];
                }
                const int t = m - L + 1;
                if (t < 0 || t >= e) continue;
                float* o = out(t);
                const float wt = pw[b + 2 * L - 1 - m];
                for (int q = lo; q <= hi; ++q) o[q] += wt * y[q];
            }
        }
        // The rest of the block, backwards: a^(m - t) for m = t + 1 .. b + L - 1.
        std::fill(acc.begin(), acc.end(), 0.0f);
        lit = false;
        for (int t = e - 1; t >= std::max(0, b); --t) {
            if (lit) {
                float* o = out(t);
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
}

} // namespace qcam
