/*
 * Converts between PNG bytes and RgbaImage, with libpng's state held in a SimplifiedImage for the
 * length of one call. Decoding runs in two steps: the header is read first, then the format is
 * chosen and the buffer sized before the pixels are read. Encoding also calls libpng twice, once
 * to learn the size and once to write. Failures reported by libpng become a PngError with its
 * message.
 */
#include "base/png_image.h"

#include <png.h>

#include <cstring>

#include "base/file_io.h"

namespace bf::base {
namespace {

// Frees libpng's reader state on every path out, including exceptions.
class SimplifiedImage {
public:
    SimplifiedImage() {
        // libpng expects the structure zeroed with only the version set before its first use; the
        // destructor also relies on this, as a null state pointer tells png_image_free there is
        // nothing to free.
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
    }
    ~SimplifiedImage() { png_image_free(&image_); }
    SimplifiedImage(const SimplifiedImage&) = delete;
    SimplifiedImage& operator=(const SimplifiedImage&) = delete;

    png_image* get() { return &image_; }
    [[noreturn]] void fail(const char* what) const {
        throw PngError(std::string(what) + ": " + image_.message);
    }

private:
    png_image image_;
};

void check_buffer(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0) throw PngError("cannot write PNG: empty picture");
    // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion, which does not fit in 32 bits.
    std::uint64_t expected = std::uint64_t(image.width) * std::uint64_t(image.height) * 4;
    if (image.pixels.size() != expected) {
        throw PngError("cannot write PNG: the pixel buffer does not hold " + std::to_string(expected) +
                       " bytes");
    }
}

}  // namespace

RgbaImage decode_png(std::string_view bytes, std::uint64_t max_pixels) {
    SimplifiedImage png;
    if (!png_image_begin_read_from_memory(png.get(), bytes.data(), bytes.size())) png.fail("invalid PNG");
    std::uint64_t pixels = std::uint64_t(png.get()->width) * png.get()->height;
    if (pixels == 0 || pixels > max_pixels) {
        throw PngError("PNG of " + std::to_string(png.get()->width) + " x " +
                       std::to_string(png.get()->height) + " pixels exceeds the limit");
    }
    // The first step stored the file's own format here; replacing it before the second makes
    // libpng convert to four bytes per pixel, matching the buffer size below.
    png.get()->format = PNG_FORMAT_RGBA;
    RgbaImage image{int(png.get()->width), int(png.get()->height), {}};
    image.pixels.resize(pixels * 4);
    if (!png_image_finish_read(png.get(), nullptr, image.pixels.data(), 0, nullptr)) {
        png.fail("invalid PNG");
    }
    return image;
}

RgbaImage read_png(const std::filesystem::path& path, std::uint64_t max_pixels) {
    return decode_png(read_file(path), max_pixels);
}

std::string encode_png(const RgbaImage& image) {
    check_buffer(image);
    SimplifiedImage png;
    png.get()->width = png_uint_32(image.width);
    png.get()->height = png_uint_32(image.height);
    png.get()->format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(*png.get(), size, 0, image.pixels.data(), 0, nullptr)) {
        png.fail("cannot write PNG");
    }
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(png.get(), bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        png.fail("cannot write PNG");
    }
    // The second call stores the number of bytes really written in size, so the string is cut to
    // that length.
    bytes.resize(size);
    return bytes;
}

}  // namespace bf::base
