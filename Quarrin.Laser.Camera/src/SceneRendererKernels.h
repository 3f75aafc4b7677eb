// Pixel kernels of the simulated sensor: plain loops, with a variant for wider vector units chosen once per
// process. Every variant gives the same bytes as the plain one.
#ifndef QUARRIN_SCENE_RENDERER_KERNELS_H
#define QUARRIN_SCENE_RENDERER_KERNELS_H

#include <cstdint>

namespace qcam {
namespace scene {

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
// The fastest variant this processor runs.
BackgroundKernel backgroundKernel();

} // namespace scene
} // namespace qcam

#endif
