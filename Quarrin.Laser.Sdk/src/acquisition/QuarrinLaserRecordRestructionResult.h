// Scan recorder: stacks the profiles of one acquisition run into a point cloud.
// Stand-in: knows only "recording off"; arming and writing come with the recorder.
#ifndef QUARRIN_LASER_RECORD_RESTRUCTION_RESULT_H
#define QUARRIN_LASER_RECORD_RESTRUCTION_RESULT_H

#include <string>

class QuarrinLaserRecordRestructionResult {
public:
    QuarrinLaserRecordRestructionResult() = default;
    QuarrinLaserRecordRestructionResult(const QuarrinLaserRecordRestructionResult&) = delete;
    QuarrinLaserRecordRestructionResult& operator=(const QuarrinLaserRecordRestructionResult&) = delete;

    // flag 0 switches recording off; arming (1, 2) is not available yet (-116); others -114.
    int setRecord(const std::string& filePath, const int& flag, const float& para);
};

#endif
