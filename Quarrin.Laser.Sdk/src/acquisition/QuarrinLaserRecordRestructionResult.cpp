#include "acquisition/QuarrinLaserRecordRestructionResult.h"

#include "io/QuarrinLaserSaveRestructionResult.h"

#include <cmath>

#include <unistd.h>

int QuarrinLaserRecordRestructionResult::setRecord(const std::string& filePath, const int& flag, const float& para)
{
    if (flag < 0 || flag > 2) return QL_ERR_ARGUMENT;
    // A step that is not a number would put every profile of the file at NaN or infinity.
    if (flag != 0 && !std::isfinite(para)) return QL_ERR_ARGUMENT;
    std::lock_guard<std::mutex> lock(mutex);
    recordFilePath = filePath;
    recordMode = flag;
    recordValue = para;
    return QL_SUCCESS;
}

void QuarrinLaserRecordRestructionResult::clear()
{
    Results old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        old.swap(recordList);
        offered = 0;
    }
}

void QuarrinLaserRecordRestructionResult::push_back(QuarrinLaserResult* result)
{
    if (result == nullptr || result->iWidth < 0 || result->iWidth > QL_MAX_WIDTH) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (recordMode != 1 && recordMode != 2) return;
    ++offered;
    if (recordList.size() >= kMaxResults) return;
    // The profile only: the stacked cloud never reads the gray image, and 3000 full-frame images would
    // take 7 GB.
    QuarrinLaserResult profile = *result;
    profile.iHeight = 0;
    std::unique_ptr<QuarrinLaserResultBuffers> copy(new QuarrinLaserResultBuffers(profile.iWidth, 0));
    QuarrinLaserResultBuffers::copyResult(*copy->getQuarrinLaserResult(), profile, profile.iWidth, 0);
    recordList.push_back(std::move(copy));
}

void QuarrinLaserRecordRestructionResult::setRecordTime(const float& seconds)
{
    std::lock_guard<std::mutex> lock(mutex);
    fps = seconds > 0.0f ? static_cast<float>(offered) / seconds : 0.0f;
}

bool QuarrinLaserRecordRestructionResult::step(float& dis) const
{
    if (recordMode == 1) {
        dis = recordValue;
        return true;
    }
    if (recordMode == 2) {
        // A run too short to measure stacks its profiles at one Y rather than at infinity.
        dis = fps > 0.0f ? recordValue / fps : 0.0f;
        return true;
    }
    return false;
}

int QuarrinLaserRecordRestructionResult::record()
{
    std::lock_guard<std::mutex> lock(mutex);
    float dis = 0.0f;
    if (!step(dis)) return QL_ERR_ARGUMENT;
    return writeLocked(dis);
}

int QuarrinLaserRecordRestructionResult::finishRun(const float& seconds)
{
    setRecordTime(seconds);
    std::lock_guard<std::mutex> lock(mutex);
    float dis = 0.0f;
    if (!step(dis)) return QL_SUCCESS;
    return writeLocked(dis);
}

int QuarrinLaserRecordRestructionResult::writeLocked(float dis)
{
    const int written = QuarrinLaserRestructionResultBuffersToCloud::save(recordFilePath, recordList, dis);
    // A path naming no cloud format arms recording without a file.
    if (written == QL_ERR_FILE_EXTENSION) return QL_SUCCESS;
    // The writer leaves an earlier file whole; here that file would be taken for this run's scan. unlink
    // leaves a folder of that name alone.
    if (written != QL_SUCCESS) (void)::unlink(recordFilePath.c_str());
    return written;
}

int QuarrinLaserRecordRestructionResult::getRecordCloud(std::vector<std::array<float, 3>>& cloud)
{
    std::lock_guard<std::mutex> lock(mutex);
    float dis = 0.0f;
    if (!step(dis)) return QL_ERR_ARGUMENT;
    size_t total = 0;
    for (const auto& r : recordList) total += static_cast<size_t>(r->getQuarrinLaserResult()->iWidth);
    std::vector<std::array<float, 3>> points;
    points.reserve(total);
    float offset = 0.0f;
    for (const auto& buffers : recordList) {
        const QuarrinLaserResult* r = buffers->getQuarrinLaserResult();
        for (int i = 0; i < r->iWidth; ++i) {
            if (r->mask[i])
                points.push_back({r->pointx[i], offset + r->pointy[i], r->pointz[i]});
            else
                points.push_back({0.0f, 0.0f, 0.0f});
        }
        offset += dis;
    }
    cloud.swap(points);
    return QL_SUCCESS;
}
