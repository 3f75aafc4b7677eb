// Small pieces the acquisition threads share: their clock, the statuses that end a run, the copy of a
// result as far as it holds data.
#ifndef QUARRIN_ACQUISITION_SUPPORT_H
#define QUARRIN_ACQUISITION_SUPPORT_H

#include "CameraApi.h"
#include "QuarrinLaserDefine.h"
#include "acquisition/QuarrinLaserRecordRestructionResult.h"
#include "QuarrinLaserResultBuffers.h"

#include <chrono>

namespace acquisition {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::time_point<Clock, std::chrono::milliseconds>;

// Whole milliseconds of the monotonic clock.
inline Millis nowMs() { return std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now()); }

// The device is gone (unplugged, closed under the thread): retrying cannot help, the run ends.
inline bool deviceGone(int status)
{
    return status == CAMERA_STATUS_DEVICE_LOST || status == CAMERA_STATUS_INVALID_HANDLE ||
           status == CAMERA_STATUS_DEVICE_IS_CLOSED;
}

// The end of a run's recording: the rate from the run's length, then the file. 0 when the file was written
// or recording was off, else the writer's failure; the recorded profiles stay readable either way.
inline int finishRecording(QuarrinLaserRecordRestructionResult& recorder, Millis start)
{
    return recorder.finishRun(static_cast<float>((nowMs() - start).count()) / 1000.0f);
}

// Copies the iWidth entries and the iWidth x iHeight image that src holds, and its numbers; dst's arrays
// must have room for them. Cheaper than a copy over the full capacity when the region is small.
inline void copyHeldResult(QuarrinLaserResult& dst, const QuarrinLaserResult& src)
{
    QuarrinLaserResultBuffers::copyResult(dst, src, src.iWidth, src.iHeight);
}

} // namespace acquisition

#endif
