// Pixel kernels of the simulated sensor: plain loops, with a variant for wider vector units chosen once per
// process. Every variant gives the same bytes as the plain one.
#ifndef QUARRIN_SCENE_RENDERER_KERNELS_H
#define QUARRIN_SCENE_RENDERER_KERNELS_H

#include <cstdint>

namespace qcam {
namespace scene {

// The normal distribution on a grid over -kCdfRange..kCdfRange, kCdfSteps entries per unit (and one beyond).
constexpr double kCdfRange = 8.0;
constexpr int kCdfSteps = 64;
const float* normalCdfTable();

// The light of a Gaussian of centre `v` and 1 / sigma `inv` over each pixel's height, rows r0 .. r0 + count - 1:
// differences of the distribution, interpolated in `table`, at the pixels' edges (kept in `edges`, count + 1
// entries), times `power`, added to light[0 .. count - 1].
struct GaussianRows {
    const float* table;
    double v, inv, power;
    int r0, count;
};
using GaussianKernel = void (*)(const GaussianRows& rows, double* edges, double* light);

void gaussianRowsPlain(const GaussianRows& rows, double* edges, double* light);
GaussianKernel gaussianRowsWide();
GaussianKernel gaussianKernel();

// One row of background in 1/16 gray: the row's base plus, per pixel, the column part, the pixel offset and
// the read noise. Every term stays within +-8000 so the sum fits 16 bits.
struct BackgroundRow {
    int16_t base;
    const int16_t* column;
    const int16_t* offset;
    const int16_t* read;
    int count;
};

// Writes the row, held to the ADC's 0..4095, as 8-bit pixels: through `lut` (4096 entries) or, without one,
// rounded to the nearest gray. `scratch` holds `count` values.
using BackgroundKernel = void (*)(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out);

void backgroundRowPlain(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out);
// Null where the processor lacks the vector unit.
BackgroundKernel backgroundRowWide();
// With a tone curve, picks each row's bytes from the 256 entries its values fall in, 64 at a time (null where
// the processor cannot).
BackgroundKernel backgroundRowTables();
// The fastest variant this processor runs.
BackgroundKernel backgroundKernel();

// Speckle over rows r0 .. r0 + count - 1 of one column. Row r lies at b = (start + (float(r) - vRef)) / grain
// along the surface's lattice of grain cells (the difference taken in float); its cell ib = floor(b) and
// fb = b - ib pick the four values around it, edge0[ib - ib0], edge0[ib - ib0 + 1] on the column's cell edge
// and edge1[..] on the next. The surface's Gaussian field, interpolated between them (`fa` across the column),
// is brought back to unit variance by sqrt(wa ((1 - fb)^2 + fb^2)), wa = (1 - fa)^2 + fa^2, and mapped onto
// the gamma distribution of speckle integrated over a pixel (Wilson-Hilferty: q = max(0, whA + whB g),
// factor q^3). Each row's light, which must not be negative, is multiplied by it: out[k] = in[k] factor (in
// may be out). Every row's cell must lie within the edges.
struct SpeckleRows {
    const double* edge0;
    const double* edge1;
    double start, grain;
    float vRef;
    int r0;
    int64_t ib0;
    double fa, wa;
    double whA, whB;
    int count;
};
using SpeckleKernel = void (*)(const SpeckleRows& rows, const double* in, double* out);

void speckleRowsPlain(const SpeckleRows& rows, const double* in, double* out);
SpeckleKernel speckleRowsWide();
SpeckleKernel speckleKernel();

// A pixel's value in 1/16 gray as the ADC delivers it: rounded, held to its range.
inline int adcCount(double gray) {
    const double x = gray * 16.0;
    // Selects rather than branches, so that loops over it vectorise; not a number gives 0.
    const double t = x > 0.0 ? x : 0.0;
    return int(t < 4095.0 ? t + 0.5 : 4095.0);
}

// The pixels of one column that the line's light reaches, in gray: the background (1/16 gray) plus the light
// through the pixel's gain, 1 + gainSigma gainNoise, and its shot noise, sqrt(shotK light) shotNoise; and
// each one's adcCount.
struct LitRows {
    const double* light;
    const int32_t* background;
    const float* gainNoise;
    const float* shotNoise;
    double gainSigma, shotK;
    int count;
};
using LitKernel = void (*)(const LitRows& rows, double* px, uint16_t* count);

void litRowsPlain(const LitRows& rows, double* px, uint16_t* count);
LitKernel litRowsWide();
LitKernel litKernel();

// Whether the processor has the wider vector unit the variants are built for.
bool wideVectors();

} // namespace scene
} // namespace qcam

#endif
