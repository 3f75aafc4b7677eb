// The one-image slot between the capture and compute threads, and the mutexes of a model object.
#ifndef QUARRIN_CAPTURE_AND_COMPUTE_H
#define QUARRIN_CAPTURE_AND_COMPUTE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Sizing leaves the bytes as they are: an image buffer is written whole by the camera before anyone reads
// it, so clearing it first would only cost a pass over the image at every frame.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using ImageBuffer = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

struct CaptureAndCompute {
    std::mutex frameMutex;                  // guards frameBuffer and captureEnded
    std::condition_variable frameChanged;   // the slot was filled or emptied, or a thread's run flag fell
    ImageBuffer frameBuffer;                // empty, or exactly one image of width x height bytes
    bool captureEnded = true;               // the capture thread of the run has finished: no more images

    // Wakes the waits for the slot after something they test changed outside frameMutex.
    void wakeFrameWaits()
    {
        { std::lock_guard<std::mutex> lock(frameMutex); }
        frameChanged.notify_all();
    }

    std::mutex resultMutex;                 // guards the model's latest and delivered results
    std::condition_variable resultChanged;  // a new continuous result, or the end of the run

    // The device status that ended the run on its own (device gone), 0 while none did.
    std::atomic<int> runStatus{0};
    // Figures of the runs since the model was made. Once a run has ended, captured = computed + dropped.
    std::atomic<uint64_t> imagesCaptured{0}; // images the sensor was triggered for and took
    std::atomic<uint64_t> imagesComputed{0}; // images reconstructed into a result
    std::atomic<uint64_t> imagesDropped{0};  // never reconstructed: the fetch failed, or left over at stop
    std::atomic<uint64_t> resultsLost{0};    // dropped because memory ran out
};

// The image figures of a model's continuous runs, as one reading.
struct AcquisitionCounters {
    uint64_t captured = 0;
    uint64_t computed = 0;
    uint64_t dropped = 0;
};

#endif
