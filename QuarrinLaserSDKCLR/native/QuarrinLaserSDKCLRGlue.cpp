/*
 * Wraps each SDK call on a QuarrinLaser facade as a C function that returns a glue status and puts
 * the SDK's own code in *result. call checks the handle and the result pointer, then runs the
 * operation inside guarded, which turns std::bad_alloc into QLCLR_OUT_OF_MEMORY and any other
 * exception into QLCLR_FAILURE. callWithPath adds a check of the path and turns it into a
 * std::string. Facades made by qlclr_Create are kept in a process-wide set under a mutex, so
 * qlclr_StopAllAcquisitions can stop each one's acquisition at unload. Lists and clouds go out as
 * heap vectors behind opaque pointers, and each must come back to its matching free function.
 */
#include "QuarrinLaserSDKCLRGlue.h"

#include "QuarrinLaserResultBuffers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

// The triples in a vector of std::array<float, 3> must be contiguous, so that front().data() can
// serve as a flat float array of 3 * count values. For example, 2 points give 6 floats.
static_assert(sizeof(std::array<float, 3>) == 3 * sizeof(float), "cloud points are handed out as float triples");

namespace {

// Returns f's own value when nothing is thrown. Anything already written through an output pointer
// before a throw stays written, so callers clear their outputs before they call this.
template <class F>
int guarded(F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return QLCLR_OUT_OF_MEMORY;
    } catch (...) {
        return QLCLR_FAILURE;
    }
}

// The usual shape: a facade call whose code goes to *result.
template <class F>
int call(QlclrFacade* f, int* result, F&& op)
{
    // Returns before any SDK call and leaves *result unwritten, so callers may read *result only
    // when the status is QLCLR_OK.
    if (!f || !result) return QLCLR_INVALID_ARGUMENT;
    // If op throws, the assignment never happens and *result keeps its earlier value.
    return guarded([&] {
        *result = op(*f);
        return QLCLR_OK;
    });
}

template <class F>
int callWithPath(QlclrFacade* f, const char* filePath, int* result, F&& op)
{
    // A null path is rejected here because building a std::string from a null pointer is
    // undefined.
    if (!filePath) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return op(s, std::string(filePath)); });
}

// Zeroes the whole record, so the pointers inside it read as null and its sizes as zero. A null
// record is accepted and ignored.
void clearRecord(QuarrinLaserResult* record)
{
    if (record) std::memset(record, 0, sizeof(*record));
}

// The facades made here and not yet destroyed. Never freed: the exit hooks need them after static
// destruction has begun, and a facade kept until exit stays reachable for leak checkers.
std::mutex& liveMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// A function-local static is set up once, thread-safely, on first use. That first use may
// therefore come from another static's destructor.
std::set<QlclrFacade*>& liveFacades()
{
    static auto* s = new std::set<QlclrFacade*>;
    return *s;
}

// In mode 1 the stop itself ends the run and the condition is false. In mode 2 the stop answers
// -116, the clear succeeds (and empties the ring), and switching to idle ends the run. In mode 0
// both answer -116 and nothing more is done.
void stopAcquisition(QlclrFacade& s)
{
    // Outside capture mode 1 the stop answers -116; the cloud ring answers -116 outside mode 2.
    if (s.ContinuousRestructionStop() == QL_ERR_CAPTURE_MODE && s.ClearCloudBuffer() != QL_ERR_CAPTURE_MODE)
        (void)s.SetCaptureMode(QL_CAPTURE_IDLE);
}

// Mono unloads the glue, and with it the SDK, at exit; runs that an undisposed object left going must end
// before their code goes. Runs when the glue is unloaded or the process exits, whichever comes first.
struct StopAcquisitionsAtUnload {
    // This works whatever order static destructors run in, because liveMutex and liveFacades are
    // never destroyed.
    ~StopAcquisitionsAtUnload() { qlclr_StopAllAcquisitions(); }
} stopAcquisitionsAtUnload;

} // namespace

// *facade is nulled first, so every failure leaves it null. The unique_ptr deletes the new facade
// if insert throws, and ownership is released only after the facade has been registered.
int qlclr_Create(QlclrFacade** facade)
{
    if (!facade) return QLCLR_INVALID_ARGUMENT;
    *facade = nullptr;
    return guarded([&] {
        std::unique_ptr<QlclrFacade> made(new QlclrFacade());
        std::lock_guard<std::mutex> lock(liveMutex());
        liveFacades().insert(made.get());
        *facade = made.release();
        return QLCLR_OK;
    });
}

// Erasing a pointer that is not in the set, null included, does nothing, and deleting null is a
// no-op.
void qlclr_Destroy(QlclrFacade* facade)
{
    {
        // Waits for a stop of all that is under way on this facade.
        std::lock_guard<std::mutex> lock(liveMutex());
        liveFacades().erase(facade);
    }
    // The facade is deleted after the lock is released, so its destructor runs outside the mutex.
    delete facade;
}

int qlclr_StopAcquisition(QlclrFacade* facade)
{
    if (!facade) return QLCLR_INVALID_ARGUMENT;
    return guarded([&] {
        stopAcquisition(*facade);
        return QLCLR_OK;
    });
}

// The lock is held for the whole loop, so no facade can be destroyed partway through. Each stop's
// status is ignored, and a throw from one facade is caught inside qlclr_StopAcquisition, so the
// loop goes on to the rest.
void qlclr_StopAllAcquisitions()
{
    std::lock_guard<std::mutex> lock(liveMutex());
    for (QlclrFacade* f : liveFacades()) (void)qlclr_StopAcquisition(f);
}

// The record comes from value-initialising new, and is released with qlclr_ResultFree.
int qlclr_ResultCreate(QuarrinLaserResult** record)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    *record = nullptr;
    return guarded([&] {
        *record = new QuarrinLaserResult();
        return QLCLR_OK;
    });
}

void qlclr_ResultFree(QuarrinLaserResult* record) { delete record; }

// Both outputs are cleared before the size check, so the caller sees nulls on every failure. Zero
// sizes are accepted; negative ones are rejected.
int qlclr_BuffersCreate(int width, int height, void** buffers, QuarrinLaserResult** record)
{
    if (!buffers || !record) return QLCLR_INVALID_ARGUMENT;
    *buffers = nullptr;
    *record = nullptr;
    if (width < 0 || height < 0) return QLCLR_INVALID_ARGUMENT;
    return guarded([&] {
        auto* b = new QuarrinLaserResultBuffers(width, height);
        *buffers = b;
        *record = b->getQuarrinLaserResult();
        return QLCLR_OK;
    });
}

int qlclr_BuffersCopyFrom(void* buffers, QuarrinLaserResult* source)
{
    if (!buffers || !source) return QLCLR_INVALID_ARGUMENT;
    auto* b = static_cast<QuarrinLaserResultBuffers*>(buffers);
    // memcpyResult copies the temporary's whole capacity: the source must be at least that large.
    if (source->iWidth < b->iWidth || source->iHeight < b->iHeight) return QLCLR_INVALID_ARGUMENT;
    return guarded([&] {
        b->memcpyResult(b->getQuarrinLaserResult(), source);
        return QLCLR_OK;
    });
}

// This is the opposite rule to qlclr_BuffersCopyFrom: the source must fit inside the buffers, and
// only its own width and height are copied. Example: buffers of width 1920 with a source of width
// 1280 are accepted, and 1280 columns are copied.
int qlclr_BuffersCopyResult(void* buffers, const QuarrinLaserResult* source)
{
    if (!buffers || !source) return QLCLR_INVALID_ARGUMENT;
    auto* b = static_cast<QuarrinLaserResultBuffers*>(buffers);
    if (source->iWidth < 0 || source->iHeight < 0 || source->iWidth > b->iWidth || source->iHeight > b->iHeight)
        return QLCLR_INVALID_ARGUMENT;
    QuarrinLaserResultBuffers::copyResult(*b->getQuarrinLaserResult(), *source, source->iWidth, source->iHeight);
    return QLCLR_OK;
}

// Each free must get the very type its create or getter handed out. A null pointer is a no-op.
void qlclr_BuffersFree(void* buffers) { delete static_cast<QuarrinLaserResultBuffers*>(buffers); }

void qlclr_RecordListFree(void* list) { delete static_cast<std::vector<QuarrinLaserResult>*>(list); }

void qlclr_CloudFree(void* cloud) { delete static_cast<std::vector<std::array<float, 3>>*>(cloud); }

// Example: a 10-byte text with capacity 4 writes 3 bytes and a NUL and sets *length to 10, so the
// caller can retry with capacity 11. On an SDK error an empty text and a length of 0 are written,
// and the SDK's code still goes to *result.
int qlclr_GetSdkVersionString(QlclrFacade* f, char* text, int capacity, int* length, int* result)
{
    if (!text || capacity <= 0 || !length) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) {
        std::string version;
        const int r = s.GetSdkVersionString(version);
        if (r != QL_SUCCESS) version.clear();
        const size_t n = std::min(version.size(), static_cast<size_t>(capacity - 1));
        std::memcpy(text, version.data(), n);
        text[n] = '\0';
        *length = static_cast<int>(version.size());
        return r;
    });
}

int qlclr_GetDeviceList(QlclrFacade* f, QuarrinLaserCameraInfo* cameraInfo, int* iNums, int* result)
{
    // The count is zeroed before the handle checks in call, so a null facade still leaves a count
    // of 0.
    if (!cameraInfo || !iNums) return QLCLR_INVALID_ARGUMENT;
    *iNums = 0;
    return call(f, result, [&](QlclrFacade& s) { return s.GetDeviceList(cameraInfo, iNums); });
}

int qlclr_DeviceConnect(QlclrFacade* f, QuarrinLaserResult* record, int iDeviceIndex, int* result)
{
    // The record may be null. The status test comes first in the condition below, so *result is
    // never read when call did not write it, for example on a null facade or a null result
    // pointer.
    const int status = call(f, result, [&](QlclrFacade& s) { return s.DeviceConnect(iDeviceIndex); });
    // Only a bad index and an unknown name keep the previous sensor object; any other outcome deleted it.
    if (status != QLCLR_OK || (*result != QL_ERR_NO_DEVICE && *result != QL_ERR_UNKNOWN_MODEL))
        clearRecord(record);
    return status;
}

// A capacity of 0 is allowed, which lets the caller ask for the count alone. Example: with 12
// values and capacity 8, 8 values are copied and *count is 12.
int qlclr_GetPara(QlclrFacade* f, double* para, int capacity, int* count, int* result)
{
    if (!para || capacity < 0 || !count) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) {
        std::vector<double> values;
        const int r = s.GetPara(values);
        if (r != QL_SUCCESS) values.clear();
        std::copy_n(values.begin(), std::min(values.size(), static_cast<size_t>(capacity)), para);
        *count = static_cast<int>(values.size());
        return r;
    });
}

int qlclr_ResetUserSettingData(QlclrFacade* f, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.ResetUserSettingData(); });
}

int qlclr_LoadUserSettingData(QlclrFacade* f, const char* filePath, int* result)
{
    return callWithPath(f, filePath, result,
                        [&](QlclrFacade& s, const std::string& path) { return s.LoadUserSettingData(path); });
}

int qlclr_SaveUserSettingData(QlclrFacade* f, const char* filePath, int* result)
{
    return callWithPath(f, filePath, result,
                        [&](QlclrFacade& s, const std::string& path) { return s.SaveUserSettingData(path); });
}

int qlclr_SetZaxisRange(QlclrFacade* f, int min, int max, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetZaxisRange(min, max); });
}

int qlclr_GetZaxisRange(QlclrFacade* f, int* min, int* max, int* result)
{
    if (!min || !max) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.GetZaxisRange(*min, *max); });
}

int qlclr_SetProjectLight(QlclrFacade* f, int level, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetProjectLight(level); });
}

int qlclr_GetProjectLight(QlclrFacade* f, int* level, int* result)
{
    if (!level) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.GetProjectLight(*level); });
}

int qlclr_GetExposureTime(QlclrFacade* f, double* exposureTime, int* result)
{
    if (!exposureTime) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.GetExposureTime(*exposureTime); });
}

int qlclr_SetExposureTime(QlclrFacade* f, double exposureTime, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetExposureTime(exposureTime); });
}

int qlclr_SetAlgoMode(QlclrFacade* f, int flag, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetAlgoMode(flag); });
}

int qlclr_SetHDR(QlclrFacade* f, double exposureTime1, double exposureTime2, int isOpen, int* result)
{
    // Flags arrive as int, and any non-zero value means open. The same holds for every isOpen
    // below.
    return call(f, result, [&](QlclrFacade& s) { return s.SetHDR(exposureTime1, exposureTime2, isOpen != 0); });
}

int qlclr_GetHDR(QlclrFacade* f, double* exposureTime1, double* exposureTime2, int* result)
{
    if (!exposureTime1 || !exposureTime2) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.GetHDR(*exposureTime1, *exposureTime2); });
}

int qlclr_SetOutlierDetect(QlclrFacade* f, int window, float threshold, int isOpen, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetOutlierDetect(window, threshold, isOpen != 0); });
}

int qlclr_SetFilter1(QlclrFacade* f, int window, int isOpen, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetFilter1(window, isOpen != 0); });
}

int qlclr_SetFilter2(QlclrFacade* f, int window, int isOpen, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetFilter2(window, isOpen != 0); });
}

int qlclr_CloudOutlierDetect(QlclrFacade* f, QuarrinLaserResult* record, int window, float threshold, int* result)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.CloudOutlierDetect(record, window, threshold); });
}

int qlclr_CloudFilter1(QlclrFacade* f, QuarrinLaserResult* record, int window, int* result)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.CloudFilter1(record, window); });
}

int qlclr_CloudFilter2(QlclrFacade* f, QuarrinLaserResult* record, int window, int* result)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.CloudFilter2(record, window); });
}

int qlclr_SetDownsampling(QlclrFacade* f, float rate, int isOpen, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetDownsampling(rate, isOpen != 0); });
}

int qlclr_GetImageResolution(QlclrFacade* f, int* width, int* height, int* result)
{
    if (!width || !height) return QLCLR_INVALID_ARGUMENT;
    // The resolution starts at zero, so the outputs read 0 wherever the SDK leaves it unfilled.
    // Both outputs are written even when r is an error code.
    return call(f, result, [&](QlclrFacade& s) {
        QuarrinLaserImageResolution resolution{0, 0};
        const int r = s.GetImageResolution(&resolution);
        *width = resolution.width;
        *height = resolution.height;
        return r;
    });
}

int qlclr_GetDevTemperature(QlclrFacade* f, float* devTemperature, int* result)
{
    if (!devTemperature) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.GetDevTemperature(*devTemperature); });
}

int qlclr_SetROI(QlclrFacade* f, int offsetX, int offsetY, int width, int height, int isOpen, int* result)
{
    return call(f, result,
                [&](QlclrFacade& s) { return s.SetROI(offsetX, offsetY, width, height, isOpen != 0); });
}

int qlclr_SetCaptureMode(QlclrFacade* f, int flag, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetCaptureMode(flag); });
}

int qlclr_SingleRestruction(QlclrFacade* f, QuarrinLaserResult* record, int flag, int* result)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.SingleRestruction(record, flag); });
}

int qlclr_ContinuousRestructionStart(QlclrFacade* f, int flag, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.ContinuousRestructionStart(flag); });
}

int qlclr_ContinuousRestructionStop(QlclrFacade* f, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.ContinuousRestructionStop(); });
}

int qlclr_CaptureFrame(QlclrFacade* f, QuarrinLaserResult* record, int ctime, int* result)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.CaptureFrame(record, ctime); });
}

int qlclr_SetCloudBufferNum(QlclrFacade* f, int num, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.SetCloudBufferNum(num); });
}

int qlclr_ClearCloudBuffer(QlclrFacade* f, int* result)
{
    return call(f, result, [&](QlclrFacade& s) { return s.ClearCloudBuffer(); });
}

// The outputs are zeroed first, so every failure before the SDK call leaves them null and 0.
int qlclr_GetCloudBuffer(QlclrFacade* f, void** list, QuarrinLaserResult** records, int* count, int* result)
{
    if (!list || !records || !count) return QLCLR_INVALID_ARGUMENT;
    *list = nullptr;
    *records = nullptr;
    *count = 0;
    // The vector lives on the heap, so the records stay at one address until qlclr_RecordListFree.
    // It is released even when r is an error, so on QLCLR_OK *list must always be freed.
    return call(f, result, [&](QlclrFacade& s) {
        auto owned = std::make_unique<std::vector<QuarrinLaserResult>>();
        const int r = s.GetCloudBuffer(*owned);
        *count = static_cast<int>(owned->size());
        *records = owned->data();
        *list = owned.release();
        return r;
    });
}

int qlclr_Record3DCloud(QlclrFacade* f, const char* filePath, int flag, float para, int* result)
{
    return callWithPath(f, filePath, result,
                        [&](QlclrFacade& s, const std::string& path) { return s.Record3DCloud(path, flag, para); });
}

// The outputs are zeroed first, as in qlclr_GetCloudBuffer. *count counts triples, not floats.
int qlclr_GetRecord3DCloud(QlclrFacade* f, void** cloud, const float** points, int* count, int* result)
{
    if (!cloud || !points || !count) return QLCLR_INVALID_ARGUMENT;
    *cloud = nullptr;
    *points = nullptr;
    *count = 0;
    // An empty cloud gives a null *points because front() on an empty vector is undefined. *cloud
    // is still non-null and must be freed.
    return call(f, result, [&](QlclrFacade& s) {
        auto owned = std::make_unique<std::vector<std::array<float, 3>>>();
        const int r = s.GetRecord3DCloud(*owned);
        *count = static_cast<int>(owned->size());
        *points = owned->empty() ? nullptr : owned->front().data();
        *cloud = owned.release();
        return r;
    });
}

// Both the record and the path are checked before the facade is reached.
int qlclr_Save3DCloud(QlclrFacade* f, const char* filePath, QuarrinLaserResult* record, int flag, int* result)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    return callWithPath(f, filePath, result, [&](QlclrFacade& s, const std::string& path) {
        return s.Save3DCloud(path, record, flag);
    });
}

int qlclr_SaveGrayMap(QlclrFacade* f, const char* filePath, QuarrinLaserResult* record, int* result)
{
    if (!record) return QLCLR_INVALID_ARGUMENT;
    return callWithPath(f, filePath, result,
                        [&](QlclrFacade& s, const std::string& path) { return s.SaveGrayMap(path, record); });
}

int qlclr_CameraOut(QlclrFacade* f, unsigned char* imgBuffer, int* result)
{
    if (!imgBuffer) return QLCLR_INVALID_ARGUMENT;
    return call(f, result, [&](QlclrFacade& s) { return s.CameraOut(imgBuffer); });
}

int qlclr_DeviceUnInit(QlclrFacade* f, QuarrinLaserResult* record, int* result)
{
    // The record is cleared on success or when the SDK was never reached. An SDK error code other
    // than success leaves the record as it was.
    const int status = call(f, result, [&](QlclrFacade& s) { return s.DeviceUnInit(); });
    if (status != QLCLR_OK || *result == QL_SUCCESS) clearRecord(record);
    return status;
}
