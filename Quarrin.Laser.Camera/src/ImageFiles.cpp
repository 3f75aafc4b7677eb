/*
 * Writes 8-bit gray images (rows of `width` bytes, top row first, no padding) as BMP, PNG or JPEG
 * files. Each public writer opens an AtomicFile, streams the encoded bytes into it and commits it
 * only once every write has succeeded. A failed open returns CAMERA_STATUS_FILE_CREATE_FAILED, and
 * any later failure returns CAMERA_STATUS_IO_ERROR. For PNG and JPEG, the libraries' fatal errors
 * come back by longjmp to a setjmp in the helper, which frees the library state and returns false.
 * The BMP header and palette are built by hand.
 */
#include "ImageFiles.h"

#include "AtomicFile.h"
#include "CameraApi.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace qcam {

namespace {

// Stores the value little-endian, the byte order BMP header fields use.
void put16(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// libpng and libjpeg report fatal errors through longjmp. Each writer keeps only plain C data alive across
// its setjmp (no object with a destructor is created between setjmp and the library calls), so the jump
// skips no C++ cleanup; the temporary file is removed by the caller's AtomicFile.

struct PngError {
    // Holds libpng's fatal error text, cut to fit this buffer.
    char message[200];
};

// Never returns: png_longjmp jumps back to the setjmp in pngWrite.
void pngError(png_structp png, png_const_charp msg) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    if (e) std::snprintf(e->message, sizeof e->message, "%s", msg);
    png_longjmp(png, 1);
}
// Warnings are dropped, and writing goes on.
void pngWarning(png_structp, png_const_charp) {}

bool pngWrite(FILE* f, const unsigned char* image, int width, int height, PngError* err) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, pngError, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Set before any library call that can fail. After a jump, both structs are freed and the
    // caller sees false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Row y starts y * width bytes into the image and is written top row first.
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(image + size_t(y) * size_t(width)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// `mgr` comes first, so the `cinfo->err` pointer to it can be cast back to the whole struct in
// jpegErrorExit.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Replaces libjpeg's default error exit, which would end the process, with a jump back to
// jpegWrite.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    longjmp(e->jump, 1);
}
void jpegOutput(j_common_ptr) {}

bool jpegWrite(FILE* f, const unsigned char* image, int width, int height, int quality) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegOutput;
    // The handlers are installed before jpeg_create_compress, so any error after this point lands
    // here.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image + size_t(cinfo.next_scanline) * size_t(width));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

int writeGrayBmp(const std::string& path, const unsigned char* image, int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes: width 5 gives a stride of 8, and width 8 stays
    // 8.
    const uint32_t stride = (uint32_t(width) + 3u) & ~3u;
    const uint32_t paletteBytes = 256 * 4;
    // A 14-byte file header, a 40-byte info header and 256 four-byte palette entries put the
    // pixels at byte 1078.
    const uint32_t dataOffset = 14 + 40 + paletteBytes;
    const uint32_t imageBytes = stride * uint32_t(height);
    std::vector<unsigned char> header(dataOffset, 0);
    header[0] = 'B';
    header[1] = 'M';
    put32(&header[2], dataOffset + imageBytes);
    put32(&header[10], dataOffset);
    put32(&header[14], 40);
    put32(&header[18], uint32_t(width));
    put32(&header[22], uint32_t(height)); // positive height: rows stored bottom-up
    put16(&header[26], 1);
    put16(&header[28], 8);
    put32(&header[30], 0); // BI_RGB
    put32(&header[34], imageBytes);
    put32(&header[38], 2835); // 72 dpi
    put32(&header[42], 2835);
    put32(&header[46], 256);
    put32(&header[50], 256);
    // A gray ramp: palette entry i is gray level i, so pixel bytes are stored unchanged.
    for (int i = 0; i < 256; ++i) {
        unsigned char* p = &header[54 + 4 * size_t(i)];
        p[0] = p[1] = p[2] = uint8_t(i);
        p[3] = 0;
    }
    qlio::AtomicFile file(path);
    if (!file.open()) return CAMERA_STATUS_FILE_CREATE_FAILED;
    bool ok = std::fwrite(header.data(), 1, header.size(), file.stream()) == header.size();
    // Zeroed once: memcpy fills only `width` bytes, so the padding bytes stay zero for every row.
    std::vector<unsigned char> row(stride, 0);
    // The bottom image row goes first, matching the positive height in the header.
    for (int y = height - 1; ok && y >= 0; --y) {
        std::memcpy(row.data(), image + size_t(y) * size_t(width), size_t(width));
        ok = std::fwrite(row.data(), 1, stride, file.stream()) == stride;
    }
    // Because of the short-circuit, commit runs only when every header and row write succeeded.
    if (!ok || !file.commit()) return CAMERA_STATUS_IO_ERROR;
    return CAMERA_STATUS_SUCCESS;
}

int writeGrayPng(const std::string& path, const unsigned char* image, int width, int height) {
    qlio::AtomicFile file(path);
    if (!file.open()) return CAMERA_STATUS_FILE_CREATE_FAILED;
    PngError err{};
    if (!pngWrite(file.stream(), image, width, height, &err) || !file.commit()) return CAMERA_STATUS_IO_ERROR;
    return CAMERA_STATUS_SUCCESS;
}

int writeGrayJpeg(const std::string& path, const unsigned char* image, int width, int height, int quality) {
    qlio::AtomicFile file(path);
    if (!file.open()) return CAMERA_STATUS_FILE_CREATE_FAILED;
    if (!jpegWrite(file.stream(), image, width, height, quality) || !file.commit()) return CAMERA_STATUS_IO_ERROR;
    return CAMERA_STATUS_SUCCESS;
}

} // namespace qcam
