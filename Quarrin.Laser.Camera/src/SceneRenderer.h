// Image source of the simulated sensor: the laser plane of the device's stored calibration meets a scene
// on a reference floor, and the camera images the lit line as a real sensor would (Gaussian cross-section,
// ambient light, speckle, seeded noise, 8-bit saturation). The same geometry gives the frame's ground truth.
//
// Scenes (FrameRequest::scene):
//   0  a step block, a cylinder lying along the travel direction and a wedge rising along it, carried
//      through the laser plane on the floor at a fixed speed per frame (the motion repeats);
//   1  the bare floor;
//   2  a static plane tilted across the profile (its height changes with X);
//   3  the first simple image source: one straight, slightly tilted line (LineFrameGenerator);
//   any other value renders scene 0 (the control interface refuses them).
// The floor lies inside the model's default Z range (RX11 140..270, RX12 300..700, RX13 500..3000 mm; an
// unknown name takes the range the calibration images best).
//
// Frames: the sensor frame is the one the laser SDK derives from the laser plane (its Y axis the plane's
// normal, P = Ra * Pc + Ta); the scene is built there. Objects travel along -Y by 0.4 % of the field width
// per frame, coming from the camera's side of the plane. The calibration holds for the "optical" frame,
// i.e. the frame delivered with both hardware mirrors on; a region is cut from the delivered (mirrored) frame.
//
// The laser sits where the camera's perpendicular meets the plane; a point is imaged when the laser reaches
// it and the camera sees it. Per image column the truth is the exact crossing of the lit, visible profile
// with that column (the one nearest the camera, should several cross it).
#ifndef QUARRIN_SCENE_RENDERER_H
#define QUARRIN_SCENE_RENDERER_H

#include "FactoryCalibration.h"
#include "FrameGenerator.h"
#include "LineFrameGenerator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qcam {

// Camera model and laser plane as stored in the calibration block.
using SceneCalibration = Calibration;

class SceneFrameGenerator : public FrameGenerator {
public:
    enum Scene { kMovingObjects = 0, kBareFloor = 1, kTiltedPlane = 2, kStraightLine = 3 };
    static constexpr int kSceneCount = 4;

    // `factoryName` is the device's factory friendly name, which tells its model. Without a valid stored
    // block (or backup copy) with a usable camera and plane (fx, fy > 1, a > 0, c != 0) the model's factory
    // calibration is imaged, or `fallback` when one is given.
    explicit SceneFrameGenerator(const std::string& factoryName);
    SceneFrameGenerator(const std::string& factoryName, const SceneCalibration& fallback);
    ~SceneFrameGenerator() override;
    SceneFrameGenerator(const SceneFrameGenerator&) = delete;
    SceneFrameGenerator& operator=(const SceneFrameGenerator&) = delete;

    void render(const FrameRequest& request, unsigned char* dst, FrameTruth* truth) override;

    // Calibration the last frame was rendered with, and its sensor pose (Ra row-major, Ta).
    const SceneCalibration& calibration() const { return cal_; }
    const double* rotation() const { return ra_; }
    const double* translation() const { return ta_; }
    // Z range the floor and objects are placed in, mm.
    double zRangeMin() const { return zMin_; }
    double zRangeMax() const { return zMax_; }
    // Number of frames after which scene 0 repeats.
    uint64_t motionPeriodFrames() const { return periodFrames_; }

    // Calibration of a factory-new sensor of the model named by `friendlyName`.
    static SceneCalibration defaultCalibration(const std::string& friendlyName);

    // Forward model: camera frame point -> distorted optical pixel; false behind the camera.
    static bool project(const SceneCalibration& cal, const double pc[3], double* u, double* v);

private:
    struct Solid;
    struct Hit;
    struct Column;

    bool prepare(const FrameRequest& request);
    void buildScene(int scene, uint64_t frameIndex);
    bool castRay(double phi, Hit* hit) const;
    bool visible(const double p[3], int solid) const;
    bool projectSensor(const double p[3], double* u, double* v) const;
    void findColumns(int sensorWidth);
    void refineColumn(int col, const Hit& h0, const Hit& h1);
    void fillTruth(const FrameRequest& request, FrameTruth* truth) const;
    void drawImage(const FrameRequest& request, unsigned char* dst);

    SceneCalibration fallback_;
    LineFrameGenerator straightLine_;

    // Cached per device: calibration, model and the geometry derived from them.
    std::string name_;
    bool prepared_ = false;
    int sensorW_ = 0, sensorH_ = 0;
    SceneCalibration cal_{};
    unsigned char calBytes_[136] = {};
    int model_ = -1;
    double ra_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double ta_[3] = {0, 0, 0};
    double camCentre_[3] = {0, 0, 0};  // camera centre in the sensor frame
    double planeY_ = 0.0;              // sensor Y of every laser-plane point
    double zMin_ = 0.0, zMax_ = 0.0;
    double floorZ_ = 0.0;
    double xLeft_ = 0.0, xRight_ = 0.0; // floor X seen by the image at floor depth
    double phiMin_ = 0.0, phiMax_ = 0.0; // laser fan angles covering the image
    double speed_ = 0.0;               // mm per frame
    double period_ = 1.0;              // mm
    uint64_t periodFrames_ = 1;
    double response_ = 0.0;            // gray per ms at unit gain and level 1 on the reference surface
    double ambient_ = 0.0;             // ambient gray per ms at unit gain
    double sigma_ = 1.8;               // line cross-section, px
    double r2Limit_ = 16.0;            // normalised radius^2 up to which the distortion is one-to-one

    // Ground surface n.p = d, n facing the sensor.
    double groundN_[3] = {0, 0, -1};
    double groundD_ = 0.0;
    double groundReflectance_ = 0.85;

    // Per frame.
    std::vector<Solid> solids_;
    std::vector<Hit> hits_;
    std::vector<Column> columns_;      // per optical column
    int columnsScene_ = -1;            // static scene whose line columns_ holds, -1 = none
    std::vector<int16_t> ambCol_;      // background in 1/16 gray
    std::vector<int16_t> rowBuf_;
    std::vector<int16_t> noiseQ_;      // read noise of the current gain, 1/16 gray
    double noiseScale_ = -1.0;
    std::vector<uint32_t> rowOff_;
};

} // namespace qcam

#endif
