// Files written from reconstruction results: one profile or a recorded scan as a point cloud (PCD, PLY or
// plain text), and the gray image of a profile (BMP, PNG or JPEG through the camera layer).
// Point-cloud files are replaced whole or not at all: a failed write keeps the previous file.
#ifndef QUARRIN_LASER_SAVE_RESTRUCTION_RESULT_H
#define QUARRIN_LASER_SAVE_RESTRUCTION_RESULT_H

#include "QuarrinLaserDefine.h"
#include "QuarrinLaserResultBuffers.h"

#include <memory>
#include <string>
#include <vector>

// Both writers take the format from the path's extension, "pcd", "ply" or "txt", and return -113 for any
// other before they look at anything else.

// One profile. flag 0: the valid columns only; flag 1: every column, 0 0 0 where there is no point.
// Returns 0, -113, -114 (null record or array, negative width, flag not 0/1; no file touched) or -112.
class QuarrinLaserRestructionResultToCloud {
public:
    static int save(const std::string& filePath, const QuarrinLaserResult* result, const int& flag);
};

// A recorded scan, oldest result first, stacked along Y: result k is shifted by k * dis (summed in float).
// Every column gives a line; a column without a point gives "0\t0\t0".
// Returns 0, -113, -114 (null entry or inconsistent record; no file touched) or -112.
class QuarrinLaserRestructionResultBuffersToCloud {
public:
    using Results = std::vector<std::unique_ptr<QuarrinLaserResultBuffers>>;
    static int save(const std::string& filePath, const Results& results, const float& dis);
};

// The gray image of a profile, by extension "bmp", "png" or "jpg" (JPEG at quality 100).
// Returns -113 for any other extension, -114 for a null record or image or a size the frame head cannot
// carry, else the camera layer's status.
class QuarrinLaserRestructionResultToGray {
public:
    static int save(const int& hCamera, const std::string& filePath, const QuarrinLaserResult* result);
};

#endif
