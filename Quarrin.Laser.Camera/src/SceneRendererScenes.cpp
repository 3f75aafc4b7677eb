// The scenes: surfaces, their materials and motion, and the rays of the laser fan meeting them.
#include "SceneRenderer.h"

#include "SceneRendererParts.h"
#include "SceneStage.h"
#include "TraceStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qcam {

using namespace scene;

namespace {

//                                           reflectance speckle specular roughness translucency painted
const SceneFrameGenerator::Material kMaterials[kMaterialCount] = {
    /* kPlate     */ {0.70, 0.12, 0.03, 0.30, 0.0, false},
    /* kBelt      */ {0.62, 0.15, 0.02, 0.35, 0.0, false},
    /* kAluminium */ {0.55, 0.22, 0.25, 0.12, 0.0, false},
    /* kSteel     */ {0.45, 0.30, 0.35, 0.08, 0.0, false},
    /* kPlastic   */ {0.90, 0.10, 0.04, 0.25, 0.6, false},
    /* kCeramic   */ {0.80, 0.10, 0.04, 0.20, 0.0, false},
    /* kPolished  */ {0.12, 0.50, 0.80, 0.04, 0.0, false},
    /* kPaint     */ {1.00, 0.15, 0.02, 0.35, 0.0, true},
    /* kAnodized  */ {0.06, 0.30, 0.15, 0.15, 0.0, false},
};

// Reflectance every surface takes with the material effect off.
constexpr double kPlainReflectance = 0.7;

// Strips painted across the belt, left to right, and the reflectance of the bands crossing some of them
// (0: not crossed).
const double kStripReflectance[6] = {0.02, 0.95, 0.30, 0.05, 0.60, 0.15};
const double kStripBand[6] = {0.0, 0.10, 0.90, 0.0, 0.02, 0.0};

} // namespace

const SceneFrameGenerator::Material& SceneFrameGenerator::materialInfo(int id) {
    return kMaterials[id >= 0 && id < kMaterialCount ? id : 0];
}

double SceneFrameGenerator::reflectance(int material, double x, double yObj, double xLeft, double xRight,
                                        double materials) {
    const Material& m = kMaterials[material >= 0 && material < kMaterialCount ? material : 0];
    double rho = m.reflectance;
    if (m.painted) {
        const double width = xRight - xLeft;
        const double s = (x - xLeft) / width * 12.0;
        int k = int(std::floor(s)) % 6;
        if (k < 0) k += 6;
        rho = kStripReflectance[k];
        if (kStripBand[k] > 0.0 && (int64_t(std::floor(yObj / paintBand(xLeft, xRight))) & 1)) rho = kStripBand[k];
    }
    // The material effect blends every reflectance toward a plain grey surface.
    if (materials == 1.0) return rho;
    return kPlainReflectance * std::pow(rho / kPlainReflectance, materials);
}

double SceneFrameGenerator::brightestReflectance(int material, double materials) {
    const Material& m = materialInfo(material);
    auto shown = [&](double rho) {
        return materials == 1.0 ? rho : kPlainReflectance * std::pow(rho / kPlainReflectance, materials);
    };
    if (!m.painted) return shown(m.reflectance);
    double most = 0.0;
    for (int k = 0; k < 6; ++k) {
        most = std::max(most, shown(kStripReflectance[k]));
        if (kStripBand[k] > 0.0) most = std::max(most, shown(kStripBand[k]));
    }
    return most;
}

} // namespace qcam
