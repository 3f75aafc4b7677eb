// Independent readers for the image files the camera layer writes: PNG through libpng, JPEG through libjpeg,
// BMP fields byte by byte. Gray images come back one byte per pixel.
#ifndef QUARRIN_TESTS_IMAGE_DECODERS_H
#define QUARRIN_TESTS_IMAGE_DECODERS_H

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace image_decoders {

inline std::vector<unsigned char> fileBytes(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// format: the file's own pixel format, before the conversion to gray.
inline bool readPng(const std::string& p, std::vector<unsigned char>* img, int* w, int* h, int* format = nullptr)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) return false;
    *w = int(image.width);
    *h = int(image.height);
    if (format) *format = int(image.format);
    image.format = PNG_FORMAT_GRAY;
    img->resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, img->data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// components: as stored in the file; the pixels come back in that many bytes each.
inline bool readJpeg(const std::string& p, std::vector<unsigned char>* img, int* w, int* h,
                     int* components = nullptr)
{
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (components) *components = cinfo.num_components;
    jpeg_start_decompress(&cinfo);
    *w = int(cinfo.output_width);
    *h = int(cinfo.output_height);
    const size_t stride = size_t(*w) * size_t(cinfo.output_components);
    img->resize(stride * size_t(*h));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = img->data() + size_t(cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

} // namespace image_decoders

#endif
