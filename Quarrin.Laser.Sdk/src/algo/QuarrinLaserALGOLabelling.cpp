// Connected-component labelling and area operations.
#include "algo/QuarrinLaserALGO.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// ------------------------------------------------------------------------------------------------------------
// Connected components

void QuarrinLaserALGO::TwoPass(int* label, int* area, int* minX, int* minY, int* maxX, int* maxY, int rows, int cols)
{
    // Label values follow one scheme: 0 is background, 1 is a foreground pixel not yet labelled,
    // and 2 and up are component labels; parent starts as {0, 1} so the first new label is 2.
    if (rows <= 0 || cols <= 0) return;
    std::vector<int> parent = {0, 1};
    // Union-find lookup with path halving: each step points x at its grandparent, shortening later
    // lookups.
    auto find = [&](int x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    auto newLabel = [&]() {
        const int l = static_cast<int>(parent.size());
        parent.push_back(l);
        return l;
    };
    auto at = [&](int r, int c) -> int& { return label[static_cast<size_t>(r) * cols + c]; };
    // The first row and first column take only the label of the single earlier neighbour, since
    // the others lie outside the image.
    if (at(0, 0) == 1) at(0, 0) = newLabel();
    for (int c = 1; c < cols; ++c)
        if (at(0, c) == 1) at(0, c) = at(0, c - 1) != 0 ? at(0, c - 1) : newLabel();
    for (int r = 1; r < rows; ++r)
        if (at(r, 0) == 1) at(r, 0) = at(r - 1, 0) != 0 ? at(r - 1, 0) : newLabel();
    int nb[4];
    for (int r = 1; r < rows; ++r) {
        // The last column is skipped here because the up-right neighbour would fall off the row;
        // foreground pixels there stay 1.
        for (int c = 1; c + 1 < cols; ++c) {
            if (at(r, c) != 1) continue;
            int n = 0;
            const int cand[4] = {at(r, c - 1), at(r - 1, c), at(r - 1, c - 1), at(r - 1, c + 1)};
            // Only neighbours already labelled (above 1) count; 0 and 1 are not joined.
            for (int v : cand)
                if (v > 1) nb[n++] = v;
            if (n == 0) {
                at(r, c) = newLabel();
                continue;
            }
            std::sort(nb, nb + n);
            int root = find(nb[0]);
            for (int i = 1; i < n; ++i) {
                int other = find(nb[i]);
                if (other == root) continue;
                // The smaller label always becomes the root, so every set is named by its lowest
                // label; neighbours 5 and 3 join under 3.
                if (other < root) std::swap(root, other);
                parent[other] = root;
            }
            at(r, c) = root;
        }
    }
    // Flattens the forest so each parent entry is its final root and the relabelling pass needs
    // one lookup per pixel.
    for (size_t l = 2; l < parent.size(); ++l) parent[l] = find(static_cast<int>(l));
    // Only interior pixels are relabelled and measured; any value inside parent's range, 0 and 1
    // included, is counted under itself.
    for (int r = 1; r + 1 < rows; ++r) {
        for (int c = 1; c + 1 < cols; ++c) {
            int& v = at(r, c);
            if (v < 0 || v >= static_cast<int>(parent.size())) continue;
            v = parent[v];
            const int L = v;
            area[L] += 1;
            minX[L] = std::min(minX[L], c);
            minY[L] = std::min(minY[L], r);
            maxX[L] = std::max(maxX[L], c);
            maxY[L] = std::max(maxY[L], r);
        }
    }
}

void QuarrinLaserALGO::icvprCcaBySeedFill2(unsigned char* image)
{
    const int w = roi_.w, h = roi_.h;
    if (w <= 0 || h <= 0 || !image) return;
    std::vector<int> stack;
    int counter = 1;
    // Labels are written when a pixel is pushed, so each pixel enters the stack once; past 255
    // components the label stays 255 rather than wrapping to background or foreground.
    for (int r = 1; r + 1 < h; ++r) {
        for (int c = 1; c + 1 < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c;
            if (image[i] != 1) continue;
            // The first component gets label 2, since 1 still marks unvisited foreground.
            counter = std::min(counter + 1, 255);
            const unsigned char lab = static_cast<unsigned char>(counter);
            image[i] = lab;
            stack.push_back(static_cast<int>(i));
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                const int pr = p / w, pc = p % w;
                static const int dr[8] = {0, 0, -1, 1, -1, -1, 1, 1};
                static const int dc[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
                for (int k = 0; k < 8; ++k) {
                    const int nr = pr + dr[k], nc = pc + dc[k];
                    // Seeds come only from interior pixels, but the fill may spread onto border
                    // pixels.
                    if (nr < 0 || nr >= h || nc < 0 || nc >= w) continue;
                    const size_t j = static_cast<size_t>(nr) * w + nc;
                    if (image[j] != 1) continue;
                    image[j] = lab;
                    stack.push_back(static_cast<int>(j));
                }
            }
        }
    }
}

void QuarrinLaserALGO::thresholdLabel2(const unsigned char* image, std::vector<int>& out, int minCount)
{
    out.clear();
    const size_t n = roiArea(roi_);
    int64_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[image[i]];
    // Values come out in ascending order; a value needs at least one pixel even when minCount is
    // zero or negative.
    for (int v = 1; v < 256; ++v)
        if (count[v] > 0 && count[v] >= minCount) out.push_back(v);
}

void QuarrinLaserALGO::LabelArea(const int* label, const unsigned char* src, const int* area, unsigned char* dst,
                                 int minArea, int* a, int* b, int* c, int* d, int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return;
    const size_t n = static_cast<size_t>(rows) * cols;
    for (size_t i = 0; i < n; ++i) {
        const int L = label[i];
        bool keep = false;
        // Labels 0 and 1 are never kept.
        if (L > 1) {
            // With a = minX, b = minY, c = maxX, d = maxY this is width over height; 1e-6 avoids
            // division by zero for a one-row component. Spanning x 10..50 and y 5..15 gives 40 /
            // 10 = 4, so the component is kept whatever its area.
            const float ratio = static_cast<float>((c[L] - a[L]) / (d[L] - b[L] + 1e-6));
            keep = area[L] > minArea || ratio > 3.0f;
        }
        dst[i] = keep ? src[i] : 0;
    }
}

void QuarrinLaserALGO::Deletearea(unsigned char* src, unsigned char* dst, int* area, int* label, int rows, int cols)
{
    if (rows <= 0 || cols <= 0) return;
    // Labels never exceed the pixel count plus one.
    const size_t n = static_cast<size_t>(rows) * cols + 2;
    const int big = static_cast<int>(std::min<size_t>(roiArea(roi_), 0x7fffffff));
    // Minima start at big so the first pixel of a label sets them; maxima start at 0.
    std::vector<int> minX(n, big), minY(n, big), maxX(n, 0), maxY(n, 0);
    TwoPass(label, area, minX.data(), minY.data(), maxX.data(), maxY.data(), rows, cols);
    // Components are kept when their area exceeds 200 pixels or when they are more than three
    // times wider than tall.
    LabelArea(label, src, area, dst, 200, minX.data(), minY.data(), maxX.data(), maxY.data(), rows, cols);
}

void QuarrinLaserALGO::getLabelArea2(const unsigned char* labels, const unsigned char* src, std::vector<int> keep,
                                     unsigned char* dst)
{
    bool inKeep[256] = {};
    for (int k : keep)
        if (k >= 0 && k < 256) inKeep[k] = true;
    const size_t n = roiArea(roi_);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char v = labels[i];
        // Labels not in keep become 0; labels 0 and 1 in keep leave dst as it was.
        if (!inKeep[v])
            dst[i] = 0;
        else if (v > 1)
            dst[i] = src[i];
    }
}
