#include "SceneRendererKernels.h"

namespace qcam {
namespace scene {

namespace {

constexpr int16_t kFullScale = 4095;

inline __attribute__((always_inline)) void backgroundRowBody(const BackgroundRow& row, const uint8_t* lut,
                                                             int16_t* scratch, uint8_t* out) {
    const int16_t base = row.base;
    const int16_t* cq = row.column;
    const int16_t* oz = row.offset;
    const int16_t* nz = row.read;
    const int n = row.count;
    if (!lut) {
        for (int k = 0; k < n; ++k) {
            int16_t q = int16_t(base + cq[k] + oz[k] + nz[k]);
            q = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
            // Full scale rounds up to 256: held at white, not wrapped to black.
            const int16_t g = int16_t((q + 8) >> 4);
            out[k] = uint8_t(g > 255 ? 255 : g);
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        const int16_t q = int16_t(base + cq[k] + oz[k] + nz[k]);
        scratch[k] = q < 0 ? int16_t(0) : (q > kFullScale ? kFullScale : q);
    }
    for (int k = 0; k < n; ++k) out[k] = lut[scratch[k]];
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void backgroundRowAvx2(const BackgroundRow& row, const uint8_t* lut,
                                                      int16_t* scratch, uint8_t* out) {
    backgroundRowBody(row, lut, scratch, out);
}
#endif

} // namespace

void backgroundRowPlain(const BackgroundRow& row, const uint8_t* lut, int16_t* scratch, uint8_t* out) {
    backgroundRowBody(row, lut, scratch, out);
}

BackgroundKernel backgroundRowWide() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) return backgroundRowAvx2;
#endif
    return nullptr;
}

BackgroundKernel backgroundKernel() {
    static const BackgroundKernel chosen = [] {
        const BackgroundKernel wide = backgroundRowWide();
        return wide ? wide : backgroundRowPlain;
    }();
    return chosen;
}

} // namespace scene
} // namespace qcam
