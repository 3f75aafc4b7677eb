// The line's light on the pixels, before the halo takes its share and before the pixels' gain and noise.
#ifndef QUARRIN_LIGHT_STAGE_H
#define QUARRIN_LIGHT_STAGE_H

#include "SceneRendererParts.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace qcam {

struct SceneFrameGenerator::LightStage {
    // What a layer's light on the pixels depends on.
    struct LayerLight {
        int32_t first, count, material;
        uint32_t seed;
        float vRef, rowsPerMm, yObj, xObj;
    };
    // Everything the frame's light is worked out from: equal inputs give the same light, bit for bit.
    struct Inputs {
        double scale = 0.0;     // gray per unit of component power
        int firstColumn = 0;    // optical column of the first span
        int columns = 0;
        int sensorHeight = 0;
        int generatorWidth = 0; // columns the layers were built for
        int sensorWidth = 0;    // the request's
        double speckle = 0.0, materials = 0.0;
        int model = -1;
        double xLeft = 0.0, xRight = 0.0; // the paint's bands
        double lobeFloor = 0.0;           // how far reflections are drawn
        std::vector<Component> comps;
        std::vector<int> colStart;
        std::vector<LayerLight> layers;

        bool operator==(const Inputs& o) const {
            // Bit for bit where the values are the light's own: a cached copy must be the same light.
            auto same = [](const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; };
            return scale == o.scale && firstColumn == o.firstColumn && columns == o.columns &&
                   sensorHeight == o.sensorHeight && generatorWidth == o.generatorWidth &&
                   sensorWidth == o.sensorWidth && speckle == o.speckle && materials == o.materials &&
                   model == o.model && xLeft == o.xLeft && xRight == o.xRight && lobeFloor == o.lobeFloor &&
                   comps.size() == o.comps.size() && colStart == o.colStart && layers.size() == o.layers.size() &&
                   same(comps.data(), o.comps.data(), comps.size() * sizeof(Component)) &&
                   same(layers.data(), o.layers.data(), layers.size() * sizeof(LayerLight));
        }
        bool operator!=(const Inputs& o) const { return !(*this == o); }
    };
    // One optical column's light: sensor rows r0..r1 (r0 > r1: none) from entry `at` of `light`.
    struct Span {
        int r0 = 0, r1 = -1;
        size_t at = 0;
    };

    Inputs now, last;
    bool lastValid = false;
    // This frame's light, per optical column from now.firstColumn: the delivered ones and the halo's reach.
    std::vector<Span> spans;
    std::vector<double> values; // gray
    // The light of the last inputs, once two frames alike brought them: a moving scene pays no copy.
    std::vector<Span> keptSpans;
    std::vector<double> keptValues;
    bool kept = false;

    // Whether `now` is what the last frame's light was worked out from; `now` becomes the last inputs.
    bool unchanged() {
        const bool same = lastValid && now == last;
        if (!same) {
            last = now;
            lastValid = true;
            kept = false;
        }
        return same;
    }
};

} // namespace qcam

#endif
