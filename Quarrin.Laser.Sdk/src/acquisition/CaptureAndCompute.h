// The one-image slot between the capture and compute threads, and the mutexes of a model object.
#ifndef QUARRIN_CAPTURE_AND_COMPUTE_H
#define QUARRIN_CAPTURE_AND_COMPUTE_H

#include <mutex>
#include <vector>

struct CaptureAndCompute {
    std::mutex frameMutex;                // guards frameBuffer
    std::mutex resultMutex;               // guards the model's latest and delivered results
    std::vector<unsigned char> frameBuffer; // empty, or exactly one image of width x height bytes
};

#endif
