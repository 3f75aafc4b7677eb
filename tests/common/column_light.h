// An independent measure of what one image column shows of its line: the light beside the line within 20 rows
// against the line's own, and whether anything farther away is brighter than the line. The "several lines"
// checks judge a column's flag by it.
#ifndef QL_TESTS_COLUMN_LIGHT_H
#define QL_TESTS_COLUMN_LIGHT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace columnlight {

struct ColumnLight {
    double line = 0.0;    // the line's light: the rows around its peak down to 1 % of it (at most 8 rows beyond
                          // its saturated ones)
    double beside = 0.0;  // within 20 rows, outside those
    double peak = 0.0;    // the line's brightest pixel
    double farPeak = 0.0; // the brightest pixel more than 20 rows away

    // What the flag must say: more than 2 % of the line's light beside it, or a brighter light farther away.
    bool besideTooMuch() const { return beside > 0.02 * line; }
    bool brighterFar() const { return farPeak > peak; }
};

// `col` holds the column's gray values above its background, `raw` its 8-bit values, `v` the line's row. Light
// beside the line counts only beyond 1.5 gray: fainter light than a gray is none an 8-bit image shows, and
// rounding to whole grays adds up to half a gray.
inline ColumnLight measure(const std::vector<double>& col, const std::vector<int>& raw, double v)
{
    ColumnLight m;
    const int h = static_cast<int>(col.size()), c = static_cast<int>(std::lround(v));
    int top = std::max(0, std::min(h - 1, c));
    for (int r = std::max(0, c - 3); r <= std::min(h - 1, c + 3); ++r)
        if (col[static_cast<size_t>(r)] > col[static_cast<size_t>(top)]) top = r;
    m.peak = col[static_cast<size_t>(top)];
    // A saturated run is the line's, however long; its light is cut at 255.
    int lo = top, hi = top;
    while (lo > 0 && col[static_cast<size_t>(lo - 1)] >= col[static_cast<size_t>(top)] && raw[static_cast<size_t>(lo - 1)] == 255) --lo;
    while (hi < h - 1 && col[static_cast<size_t>(hi + 1)] >= col[static_cast<size_t>(top)] && raw[static_cast<size_t>(hi + 1)] == 255) ++hi;
    const int lo0 = lo, hi0 = hi;
    // Half a gray below the edge: a pixel the rounding took under it is still the line's.
    const double edge = 0.01 * m.peak - 0.5;
    while (lo > 0 && lo0 - lo < 8 && col[static_cast<size_t>(lo - 1)] > edge) --lo;
    while (hi < h - 1 && hi - hi0 < 8 && col[static_cast<size_t>(hi + 1)] > edge) ++hi;
    for (int r = 0; r < h; ++r) {
        const double g = col[static_cast<size_t>(r)];
        if (r >= lo && r <= hi)
            m.line += g;
        else if (std::fabs(r - v) <= 20.0)
            m.beside += std::max(0.0, g - 1.5);
        else
            m.farPeak = std::max(m.farPeak, g - 1.5);
    }
    return m;
}

// Column i of a w-wide image of h rows, above its background: with noise off the background is flat along the
// column, its most common level.
inline ColumnLight measureColumn(const unsigned char* image, int w, int h, int i, double v)
{
    std::vector<double> col(static_cast<size_t>(h));
    std::vector<int> raw(static_cast<size_t>(h));
    for (int r = 0; r < h; ++r) raw[static_cast<size_t>(r)] = image[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(i)];
    std::vector<int> sorted = raw;
    std::sort(sorted.begin(), sorted.end());
    const double background = sorted[static_cast<size_t>(h) / 4];
    for (int r = 0; r < h; ++r) col[static_cast<size_t>(r)] = raw[static_cast<size_t>(r)] - background;
    return measure(col, raw, v);
}

} // namespace columnlight

#endif
