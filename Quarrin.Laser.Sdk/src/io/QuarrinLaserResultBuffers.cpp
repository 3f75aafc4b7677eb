/*
 * Owns the arrays behind one QuarrinLaserResult record and keeps the record's pointers aimed at
 * them. init allocates six per-column arrays of w entries and one w*h gray array, all zero-filled,
 * then wires them into a newly allocated record. memsetResult clears them in place, and
 * deleteMemory frees everything. Pointers taken from getQuarrinLaserResult or its fields stay
 * valid only until the next init, deleteMemory, move or destruction.
 */
#include "QuarrinLaserResultBuffers.h"

#include <cstring>
#include <new>

QuarrinLaserResultBuffers::QuarrinLaserResultBuffers() = default;

QuarrinLaserResultBuffers::QuarrinLaserResultBuffers(const int& w, const int& h) { init(w, h); }

QuarrinLaserResultBuffers::~QuarrinLaserResultBuffers() { deleteMemory(); }

QuarrinLaserResultBuffers::QuarrinLaserResultBuffers(QuarrinLaserResultBuffers&& other) noexcept
{
    *this = std::move(other);
}

// The record moves together with the arrays it points into, so its pointers remain valid in the
// new owner; the source is left with null pointers and zero size.
QuarrinLaserResultBuffers& QuarrinLaserResultBuffers::operator=(QuarrinLaserResultBuffers&& other) noexcept
{
    if (this != &other) {
        iWidth = other.iWidth;
        iHeight = other.iHeight;
        pointx_ = std::move(other.pointx_);
        pointy_ = std::move(other.pointy_);
        pointz_ = std::move(other.pointz_);
        mask_ = std::move(other.mask_);
        posx_ = std::move(other.posx_);
        posy_ = std::move(other.posy_);
        gray_ = std::move(other.gray_);
        result_ = std::move(other.result_);
        other.iWidth = 0;
        other.iHeight = 0;
    }
    return *this;
}

void QuarrinLaserResultBuffers::init(const int& w, const int& h)
{
    deleteMemory();
    // Checked after deleteMemory, so a negative size throws with the object left empty rather than
    // still holding the old buffers.
    if (w < 0 || h < 0) throw std::bad_array_new_length();
    const size_t cols = static_cast<size_t>(w);
    // For example w 2048 and h 1024 give 2048 entries per point array and 2,097,152 gray bytes.
    const size_t pixels = cols * static_cast<size_t>(h);
    pointx_.reset(new float[cols]());
    pointy_.reset(new float[cols]());
    pointz_.reset(new float[cols]());
    mask_.reset(new unsigned char[cols]());
    posx_.reset(new int[cols]());
    posy_.reset(new int[cols]());
    gray_.reset(new unsigned char[pixels]());
    result_.reset(new QuarrinLaserResult());
    iWidth = w;
    iHeight = h;
    QuarrinLaserResult* r = result_.get();
    r->pointx = pointx_.get();
    r->pointy = pointy_.get();
    r->pointz = pointz_.get();
    r->mask = mask_.get();
    r->posx = posx_.get();
    r->posy = posy_.get();
    r->GraySrcMap = gray_.get();
    r->iWidth = w;
    r->iHeight = h;
    r->nPointNum = 0;
    r->nFrameNum = 0;
}

void QuarrinLaserResultBuffers::deleteMemory()
{
    result_.reset();
    pointx_.reset();
    pointy_.reset();
    pointz_.reset();
    mask_.reset();
    posx_.reset();
    posy_.reset();
    gray_.reset();
    iWidth = 0;
    iHeight = 0;
}

void QuarrinLaserResultBuffers::memcpyResult(QuarrinLaserResult* dst, QuarrinLaserResult* src)
{
    copyResult(*dst, *src, iWidth, iHeight);
}

void QuarrinLaserResultBuffers::memsetResult()
{
    // Nothing to clear before init or after deleteMemory.
    if (!result_) return;
    const size_t w = static_cast<size_t>(iWidth);
    const size_t pixels = w * static_cast<size_t>(iHeight);
    if (w) {
        std::memset(pointx_.get(), 0, w * sizeof(float));
        std::memset(pointy_.get(), 0, w * sizeof(float));
        std::memset(pointz_.get(), 0, w * sizeof(float));
        std::memset(mask_.get(), 0, w);
        std::memset(posx_.get(), 0, w * sizeof(int));
        std::memset(posy_.get(), 0, w * sizeof(int));
    }
    if (pixels) std::memset(gray_.get(), 0, pixels);
    // Also restores the record's size to the allocated one in case a caller changed it.
    result_->iWidth = iWidth;
    result_->iHeight = iHeight;
    result_->nPointNum = 0;
    result_->nFrameNum = 0;
}

QuarrinLaserResult* QuarrinLaserResultBuffers::getQuarrinLaserResult() { return result_.get(); }
