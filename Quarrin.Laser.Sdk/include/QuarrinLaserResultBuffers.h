// Owner of the arrays behind one QuarrinLaserResult. Compiled into the SDK, the application and the binding.
#ifndef QUARRIN_LASER_RESULT_BUFFERS_H
#define QUARRIN_LASER_RESULT_BUFFERS_H

#include "QuarrinLaserDefine.h"

#include <memory>

class QuarrinLaserResultBuffers {
public:
    QuarrinLaserResultBuffers();
    QuarrinLaserResultBuffers(const int& w, const int& h);
    ~QuarrinLaserResultBuffers();

    // Owning arrays must never be shared: no copies, moves are fine.
    QuarrinLaserResultBuffers(const QuarrinLaserResultBuffers&) = delete;
    QuarrinLaserResultBuffers& operator=(const QuarrinLaserResultBuffers&) = delete;
    QuarrinLaserResultBuffers(QuarrinLaserResultBuffers&&) noexcept;
    QuarrinLaserResultBuffers& operator=(QuarrinLaserResultBuffers&&) noexcept;

    // Frees what the object owns, then allocates w columns by h rows, all zero.
    void init(const int& w, const int& h);
    void deleteMemory();
    // Copies this object's whole capacity from src's arrays into dst's arrays, then src's sizes,
    // frame number and point count into dst. Both records must hold at least this capacity.
    void memcpyResult(QuarrinLaserResult* dst, QuarrinLaserResult* src);
    // Zeroes the whole capacity; the view then carries the capacity as its size.
    void memsetResult();
    QuarrinLaserResult* getQuarrinLaserResult();

    int iWidth = 0;
    int iHeight = 0;

private:
    std::unique_ptr<float[]> pointx_;
    std::unique_ptr<float[]> pointy_;
    std::unique_ptr<float[]> pointz_;
    std::unique_ptr<unsigned char[]> mask_;
    std::unique_ptr<int[]> posx_;
    std::unique_ptr<int[]> posy_;
    std::unique_ptr<unsigned char[]> gray_;
    std::unique_ptr<QuarrinLaserResult> result_;
};

#endif
