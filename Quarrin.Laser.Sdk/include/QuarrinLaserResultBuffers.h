// Owner of the arrays behind one QuarrinLaserResult. Compiled into the SDK, the application and the binding.
#ifndef QUARRIN_LASER_RESULT_BUFFERS_H
#define QUARRIN_LASER_RESULT_BUFFERS_H

#include "QuarrinLaserDefine.h"

#include <cstddef>
#include <cstring>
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
    // Every copy of a record goes through here: width entries of each profile array and the width x height
    // image from src into dst, then src's sizes, frame number and point count. dst's arrays must have room,
    // src's must hold that much; a null source array is skipped, and dst may be src itself.
    static void copyResult(QuarrinLaserResult& dst, const QuarrinLaserResult& src, int width, int height);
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

// Inline, so that every layer of the SDK and every program that compiles the buffers in shares this one copy.
inline void QuarrinLaserResultBuffers::copyResult(QuarrinLaserResult& dst, const QuarrinLaserResult& src,
                                                  int width, int height)
{
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t pixels = height > 0 ? w * static_cast<size_t>(height) : 0;
    const auto copy = [](void* to, const void* from, size_t bytes) {
        if (bytes && from) std::memmove(to, from, bytes);
    };
    copy(dst.pointx, src.pointx, w * sizeof(float));
    copy(dst.pointy, src.pointy, w * sizeof(float));
    copy(dst.pointz, src.pointz, w * sizeof(float));
    copy(dst.mask, src.mask, w);
    copy(dst.posx, src.posx, w * sizeof(int));
    copy(dst.posy, src.posy, w * sizeof(int));
    copy(dst.GraySrcMap, src.GraySrcMap, pixels);
    dst.iWidth = src.iWidth;
    dst.iHeight = src.iHeight;
    dst.nFrameNum = src.nFrameNum;
    dst.nPointNum = src.nPointNum;
}

#endif
