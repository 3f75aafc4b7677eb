// Image source of the simulated sensor: the laser plane of the device's calibration meets a scene on a
// reference floor, and the camera images the lit line as a real sensor does. The same geometry gives the
// frame's ground truth.
//
// Scenes (FrameRequest::scene):
//   0  a step block (black anodised and bright machined aluminium), a cylinder (turned steel) lying along the
//      travel and a wedge of translucent white plastic rising along it, carried through the laser plane on a
//      conveyor belt at a fixed speed per frame (the motion repeats);
//   1  the bare floor (a bead-blasted plate);
//   2  a static plane tilted across the profile (its height changes with X);
//   3  the first simple image source: one straight, slightly tilted line (LineFrameGenerator);
//   4  gauge blocks of ceramic on the plate, static, with known step heights above it:
//      RX11 10, 20 and 40 mm; RX12 25, 50 and 100 mm; RX13 100, 200 and 400 mm (left to right, each 12 % of
//      the field width wide, 8 % apart, the first starting 18 % from the left edge of the floor's view);
//   5  a conveyor belt painted with strips of reflectance 0.02 to 0.95 along the line, some of them crossed
//      by bands so that reflectance steps run through the line as the belt moves;
//   6  a shiny part: a polished steel bar with a chamfer and a polished round bar moving on the belt, with
//      glints, blooming and strong reflections;
//   7  an inside corner: a machined V-groove and a wall standing on the plate, static, with reflections
//      between their faces and the plate.
//   any other value renders scene 0 (the control interface refuses them).
// The floor lies inside the model's default Z range (RX11 140..270, RX12 300..700, RX13 500..3000 mm; an
// unknown name takes the range the calibration images best).
//
// Frames: the sensor frame is the one the laser SDK derives from the laser plane (its Y axis the plane's
// normal, P = Ra * Pc + Ta); the scene is built in the frame of the camera the image is taken with (the
// stored calibration plus FrameRequest::simulation.calibrationError) and the truth is given in the frame of
// the stored calibration, as the SDK measures. Objects travel along -Y by 0.4 % of the field width per
// frame, coming from the camera's side of the plane. The calibration holds for the "optical" frame, i.e. the
// frame delivered with both hardware mirrors on; a region is cut from the delivered (mirrored) frame.
//
// Light: the laser sits where the camera's perpendicular meets the plane and spreads its power evenly over
// the fan angle; each lit element sends light to the camera by its material (diffuse reflectance, a glint
// lobe, light spreading below a translucent surface), the camera sees what is not hidden, and shiny faces
// and the floor show mirror images of the line, sharp in the share their roughness leaves as a mirror, the rest
// in a glossy lobe as wide as their slopes. Per column the light of the line stays inside the column's
// width; its cross-section is Gaussian with the width the optics give at that depth (laser sheet, its
// divergence, the camera's defocus) and the surface's tilt along the travel. Speckle and painted patterns
// are tied to the surface; the sensor adds shot, read and row noise, fixed gain and offset patterns, hot
// pixels and blooming, and the camera's tone curve is applied before the 8-bit cut. The lens spreads a few
// per cent of all light into a halo falling off over several pixels (glare; the glints switch scales it), drawn
// where it rises above the noise: around bright lines and glints, softening saturated edges.
//
// Truth per column: the centre of the line's surface light over the column's width (the surface nearest the
// camera, should several lines cross it), noise-free and before speckle, material patterns and light below
// the surface, with flags where that centre is ambiguous (FrameTruth).
#ifndef QUARRIN_SCENE_RENDERER_H
#define QUARRIN_SCENE_RENDERER_H

#include "FactoryCalibration.h"
#include "FrameGenerator.h"
#include "LineFrameGenerator.h"
#include "SceneGeometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qcam {

// Camera model and laser plane as stored in the calibration block.
using SceneCalibration = Calibration;

class SceneFrameGenerator : public FrameGenerator {
public:
    enum Scene {
        kMovingObjects = 0,
        kBareFloor = 1,
        kTiltedPlane = 2,
        kStraightLine = 3,
        kGaugeBlock = 4,
        kStrips = 5,
        kShinyPart = 6,
        kInsideCorner = 7,
    };
    static constexpr int kSceneCount = 8;

    // `factoryName` is the device's factory friendly name, which tells its model. Without a valid stored
    // block (or backup copy) with a usable camera and plane (fx, fy > 1, a > 0, c != 0) the model's factory
    // calibration is imaged, or `fallback` when one is given.
    explicit SceneFrameGenerator(const std::string& factoryName);
    SceneFrameGenerator(const std::string& factoryName, const SceneCalibration& fallback);
    ~SceneFrameGenerator() override;
    SceneFrameGenerator(const SceneFrameGenerator&) = delete;
    SceneFrameGenerator& operator=(const SceneFrameGenerator&) = delete;

    void render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) override;
    bool appliesToneCurve() const override { return true; }

    // Stored calibration the last frame was rendered for, and its sensor pose (Ra row-major, Ta).
    const SceneCalibration& calibration() const { return stored_; }
    const double* rotation() const { return storedRa_; }
    const double* translation() const { return storedTa_; }
    // Camera the last frame was really taken with (the stored calibration plus its error).
    const SceneCalibration& trueCalibration() const { return geo_.cal; }
    // Z range the floor and objects are placed in, mm.
    double zRangeMin() const { return geo_.zMin; }
    double zRangeMax() const { return geo_.zMax; }
    // Number of frames after which the moving scenes repeat.
    uint64_t motionPeriodFrames() const { return geo_.periodFrames; }

    // How a face of rms slope `roughness` (rad) mirrors the line: the share of the light left in a sharp image
    // and the rms width (rows) of the glossy lobe the rest spreads into, the face `mirrorDistance` mm from the
    // lit line that the camera sees `pathLength` mm away at `rowsPerRad` rows per radian.
    struct MirrorSpread {
        double sharp = 1.0;
        double lobeRows = 0.0;
    };
    static MirrorSpread mirrorSpread(double roughness, double mirrorDistance, double pathLength, double rowsPerRad);

    // Calibration of a factory-new sensor of the model named by `friendlyName`.
    static SceneCalibration defaultCalibration(const std::string& friendlyName);

    // Forward model: camera frame point -> distorted optical pixel; false behind the camera.
    static bool project(const SceneCalibration& cal, const double pc[3], double* u, double* v);

    struct Material;
    struct Solid;
    struct Hit;
    struct Component;
    struct Layer;
    struct Piece;
    struct GroundRay;
    struct Mirror;
    struct Halo;

    // The points of the laser plane (Y = planeY) whose mirror image in face `face` of `s` a camera at `camera` sees
    // through that face lie inside out (X from out[0] to out[1], Z from out[2] to out[3]), padded far beyond the
    // face's 1e-6 tolerance and the rounding (empty where the face turns its back on them). False: no such bounds
    // (the plane partly behind the camera's mirror image, or no corners), every point must be tested.
    static bool faceImageBounds(const Solid& s, int face, const double camera[3], double planeY, double out[4]);
    // The rays of a fan of `rays` rays at angles phiMin + step * i (direction (sin, 0, cos)) that can meet the laser
    // plane inside such a box: first to last, a few rays to spare.
    static void fanRaysThrough(const double box[4], double phiMin, double step, int rays, int* first, int* last);

private:
    struct SensorPattern;
    struct SensorStage;
    struct SensorFrame;

    bool prepare(const FrameRequest& request);
    void preparePoses();
    void prepareFan();
    void prepareRange();
    void prepareFloor();
    void prepareOptics();
    // The line and its truth for the frame: the scene, the trace and the columns; without the laser, none.
    void drawLine(const FrameRequest& request, int scene);
    void clearLine();
    // Materials (SceneRendererScenes.cpp).
    bool projectSensor(const double p[3], double* u, double* v) const { return projectSensor(geo_, p, u, v); }
    static bool projectSensor(const SceneGeometry& g, const double p[3], double* u, double* v);
    static const Material& materialInfo(int id);
    // Reflectance at x across the travel and yObj along it (the surface's own coordinates) for a floor seen from
    // xLeft to xRight under the material effect `materials`: painted materials change it only from one band of
    // paintBand() mm along the travel to the next.
    static double reflectance(int material, double x, double yObj, double xLeft, double xRight, double materials);
    static double paintBand(double xLeft, double xRight) { return 0.02 * (xRight - xLeft); }
    // The largest reflectance a surface of `material` shows under the material effect `materials`.
    static double brightestReflectance(int material, double materials);
    // The sensor (SceneRendererSensor.cpp).
    void drawImage(const FrameRequest& request, unsigned char* dst);
    void flagDrawnLight(const SensorFrame& f);
    void drawColumnLight(const SensorFrame& f, int i, unsigned char* dst);
    void lightInputs(const SensorFrame& f, double scale, int firstColumn, int columns);
    void chooseColumns(const SensorFrame& f, int reach, double share);
    void fillTruth(const FrameRequest& request, FrameTruth* truth) const;

    SceneCalibration fallback_;
    LineFrameGenerator straightLine_;

    // Cached per device: calibration, model and the geometry derived from them.
    std::string name_;
    uint32_t deviceSeed_ = 0;          // fixed patterns of this sensor
    bool prepared_ = false;
    SceneCalibration stored_{};
    unsigned char calBytes_[272] = {};
    SceneGeometry geo_;                // what the line's stages read, prepared with the calibration
    double storedRa_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double storedTa_[3] = {0, 0, 0};
    double ambient_ = 0.0;             // ambient gray per ms at unit gain
    SensorEffects fx_;                 // effects of the frame being rendered

    static constexpr int kOtherLayers = kTruthOtherLines;
    // Columns whose layers and truth the frame works out (the others hold none): a region's, widened by the
    // columns beyond it whose light its drawing may read (the glare halo reaches at most 20).
    static constexpr int kColumnReach = 64;
    uint64_t preparedCount_ = 0;

    // Image formation.
    struct RowNoise {
        int32_t base;                      // 1/16 gray
        uint32_t readOff, shotOff, offWin; // windows into the noise tables
    };
    std::vector<double> colBuf_;
    // The stages a frame passes, in order, each with the inputs its kept state was worked out from (a file each).
    struct SceneStage;
    struct TraceStage;
    struct ColumnsStage;
    struct LightStage;
    std::unique_ptr<SceneStage> scene_;
    std::unique_ptr<TraceStage> trace_;
    std::unique_ptr<ColumnsStage> columns_;
    std::unique_ptr<LightStage> light_;
    std::unique_ptr<Halo> halo_;
    std::unique_ptr<SensorStage> sensor_;
    std::vector<unsigned char> haloFlags_; // per delivered column: drawn light (halo, reflections) makes it ambiguous
    // Per column of the frame's light (from its first): columns before it whose light comes within the halo's
    // reach of the region's rows (size columns + 1), and whether the region's pixels in it are drawn.
    std::vector<int> near_;
    std::vector<unsigned char> drawn_;
    // Reflections' light as far as it is drawn.
    double lobeFloor_ = 0.0;           // light of a component (its own units) below which a glossy lobe is not drawn
    void flagReflections(const FrameRequest& request);
};

} // namespace qcam

#endif
