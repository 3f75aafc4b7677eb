// Scan recorder: collects the profiles of one continuous or hardware-trigger run while armed, writes them as
// one stacked point cloud when the run ends and hands them out as stacked points. Profile k is shifted by k
// steps along Y; the step is the set distance (mode 1) or the set speed over the run's result rate (mode 2).
// Thread-safe: the run's thread records while callers may read.
#ifndef QUARRIN_LASER_RECORD_RESTRUCTION_RESULT_H
#define QUARRIN_LASER_RECORD_RESTRUCTION_RESULT_H

#include "QuarrinLaserDefine.h"
#include "QuarrinLaserResultBuffers.h"

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QuarrinLaserRecordRestructionResult {
public:
    static constexpr size_t kMaxResults = 3000;

    QuarrinLaserRecordRestructionResult() = default;
    QuarrinLaserRecordRestructionResult(const QuarrinLaserRecordRestructionResult&) = delete;
    QuarrinLaserRecordRestructionResult& operator=(const QuarrinLaserRecordRestructionResult&) = delete;

    // flag 0 off, 1 fixed step para, 2 step from the speed para per second. -114 for another flag or a
    // step or speed that is not a finite number; nothing is stored then. The recorded list stays.
    int setRecord(const std::string& filePath, const int& flag, const float& para);
    // Forgets the recorded profiles and the results counted; a run starts with it.
    void clear();
    // Records a copy of the profile while armed and below kMaxResults; every result offered while armed
    // counts toward the rate.
    void push_back(QuarrinLaserResult* result);
    // The run's length: the rate is the results offered per second.
    void setRecordTime(const float& seconds);
    // Writes the stacked file by the path's extension (ply, pcd, txt; anything else writes nothing).
    // -114 when recording is off, else 0 or the writer's failure (-112). A failed write also removes an
    // earlier file of that name, so that an old scan never passes for this one.
    int record();
    // The end of a run: setRecordTime, then record when armed. 0 when recording is off.
    int finishRun(const float& seconds);
    // The stacked points, iWidth per profile, (0, 0, 0) for a column without a point. -114 when recording
    // is off; cloud is left as it was then.
    int getRecordCloud(std::vector<std::array<float, 3>>& cloud);

    using Results = std::vector<std::unique_ptr<QuarrinLaserResultBuffers>>;

private:
    bool step(float& dis) const; // false when recording is off
    int writeLocked(float dis);

    mutable std::mutex mutex;
    int recordMode = 0;
    float recordValue = 2.0f;
    std::string recordFilePath;
    Results recordList;
    size_t offered = 0;
    float fps = 0.0f;
};

#endif
