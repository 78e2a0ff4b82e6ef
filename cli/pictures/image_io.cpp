/*
 * Reads PNG, JPEG and TIFF pictures from a whole byte buffer into an Image, and writes an Image as
 * PNG or JPEG with its ICC profile, EXIF and resolution carried along. SniffKind picks the decoder
 * from the first bytes. The libpng and libjpeg calls run inside functions that set a setjmp point;
 * the error callbacks copy the library's message into a state struct and longjmp back, the
 * function returns false, and the public caller throws a Failure naming the file. The pixel budget
 * is checked from the header before the large buffers are allocated. WrittenInMemory runs any
 * writer against a memory stream to give its bytes.
 */
#include "cli/pictures/image_io.h"

#include <cmath>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "cli/failure.h"
#include "cli/files/input_file.h"
#include "cli/pictures/cmyk_jpeg.h"
#include "cli/terminal_text.h"

namespace tonalith::cli {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// libpng and libjpeg report errors by longjmp. The functions that set the jump point keep every
// object with a destructor outside themselves, so nothing is skipped when they jump.
struct PngErrorState {
    // Target of the longjmp in PngError; it is set by whichever of ReadPngInto, PngTakesProfile or
    // WritePngFrom is running.
    std::jmp_buf jump;
    // Left empty when libpng never failed, so callers fall back to their own text ("read failed",
    // "out of memory").
    char message[200] = "";
    int error = 0;  // errno when libpng gave up (a failed write: ENOSPC, EPIPE)
};

// libpng needs this callback never to return. errno is saved first so that the snprintf cannot
// change it; WritePng reports it when the stream shows an error. Messages longer than 199
// characters are cut short.
void PngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    state->error = errno;
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->jump, 1);
}
// Warnings are dropped; only errors stop a read or write.
void PngWarning(png_structp, png_const_charp) {}

// Everything with a destructor lives here, outside ReadPngInto, so a longjmp out of libpng skips
// no destructor. `bytes` and `position` feed PngReadBytes.
struct PngReadWork {
    Image* image;
    int64_t maxPixels;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> raw;
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
};

// position only advances after this check passes, so it never exceeds size() and the subtraction
// cannot wrap. With 100 bytes, position 96 and a request of 8, only 4 remain and libpng is told
// the file is cut short.
void PngReadBytes(png_structp png, png_bytep out, png_size_t size) {
    auto* work = static_cast<PngReadWork*>(png_get_io_ptr(png));
    if (work->bytes->size() - work->position < size) png_error(png, "the file is cut short");
    std::memcpy(out, work->bytes->data() + work->position, size);
    work->position += size;
}

constexpr double kMetresPerInch = 0.0254;

// pHYs is taken only in pixels per metre and only when both values are non-zero; a chunk that
// gives only an aspect ratio is ignored. 2835 per metre × 0.0254 gives 72.0 per inch.
void ReadPngMetadata(png_structp png, png_infop info, PictureMetadata& meta) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
        meta.icc.assign(profile, profile + length);
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif) meta.exif.assign(exif, exif + exifLength);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x && y) {
        meta.xPerInch = x * kMetresPerInch;
        meta.yPerInch = y * kMetresPerInch;
    }
}

// Returns false with error.message set, either from libpng or from the pixel budget.
bool ReadPngInto(PngReadWork& work, PngErrorState& error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
    if (!png) {
        std::snprintf(error.message, sizeof error.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Every libpng failure after this point jumps back here, and the structs are destroyed before
    // returning false.
    if (!info || setjmp(error.jump)) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &work, PngReadBytes);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Width and height come straight from the header, so an oversized picture is refused before
    // raw is allocated.
    if (const std::string over = OverPixelBudget(width, height, work.maxPixels); !over.empty()) {
        std::snprintf(error.message, sizeof error.message, "%s", over.c_str());
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // png_read_update_info must come after the transformations so that depth, channels and
    // rowbytes describe the expanded rows; the depth is then 8 or 16.
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    work.raw.resize(rowBytes * height);
    work.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) work.rows[y] = work.raw.data() + y * rowBytes;
    png_read_image(png, work.rows.data());
    png_read_end(png, info);
    // Read after png_read_end so that chunks placed after the image data are in info as well.
    ReadPngMetadata(png, info, work.image->meta);
    png_destroy_read_struct(&png, &info, nullptr);
    Image& image = *work.image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = channels;
    image.bitDepth = depth == 16 ? 16 : 8;
    const size_t count = static_cast<size_t>(width) * height * channels;
    image.samples.resize(count);
    for (size_t i = 0; i < count; ++i)
        image.samples[i] = depth == 16 ? static_cast<uint16_t>(work.raw[2 * i] << 8 | work.raw[2 * i + 1]) : work.raw[i];
    return true;
}

// manager must stay the first member: cinfo->err points at it, and JpegError casts that pointer
// back to the whole state.
struct JpegErrorState {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};

// Replaces libjpeg's default error_exit, which ends the process. The message is formatted while
// cinfo is still valid.
void JpegError(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<JpegErrorState*>(cinfo->err);
    cinfo->err->format_message(cinfo, state->message);
    std::longjmp(state->jump, 1);
}
// Truncated or corrupt data is only a warning to libjpeg (it pads with grey or decodes garbage);
// it is the error it is. An unknown JFIF revision is only about the header and stays a warning.
void JpegMessage(j_common_ptr cinfo, int level) {
    // Level -1 is a warning; trace messages (level 0 and above) are neither printed nor fatal.
    if (level < 0 && cinfo->err->msg_code != JWRN_JFIF_MAJOR) JpegError(cinfo);
}

// jpeg_read_icc_profile joins the APP2 chunks into a malloc'd buffer, which is freed once it has
// been copied.
void ReadJpegMetadata(jpeg_decompress_struct& cinfo, PictureMetadata& meta) {
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength) && icc) {
        meta.icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            meta.exif.assign(m->data + 6, m->data + m->data_length);
            break;
        }
    if (cinfo.saw_JFIF_marker && cinfo.X_density && cinfo.Y_density && cinfo.density_unit != 0) {
        // Unit 2 is per centimetre: 118 per cm becomes 299.72 per inch. Unit 0 gives only an
        // aspect ratio and is skipped.
        const double scale = cinfo.density_unit == 2 ? 2.54 : 1.0;
        meta.xPerInch = cinfo.X_density * scale;
        meta.yPerInch = cinfo.Y_density * scale;
    }
}

// raw, cmyk and adobe belong to the caller so they survive a longjmp; for CMYK the samples stay in
// raw for CmykToRgb, and image.samples is left empty.
bool ReadJpegInto(const std::vector<uint8_t>& bytes, Image& image, std::vector<uint8_t>& raw, JpegErrorState& error,
                  bool& cmyk, bool& adobe, int64_t maxPixels) {
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegError;
    error.manager.emit_message = JpegMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // Markers must be marked for saving before jpeg_read_header, or ReadJpegMetadata finds no APP1
    // (EXIF) or APP2 (ICC) data.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    ReadJpegMetadata(cinfo, image.meta);
    // libjpeg turns YCCK into CMYK; the CMYK samples then go through LittleCMS.
    cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    adobe = cinfo.saw_Adobe_marker;
    // CMYK stays CMYK for the caller's conversion, one component stays grey, and every other
    // source is decoded to RGB.
    cinfo.out_color_space = cmyk ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Before jpeg_start_decompress, which allocates for the whole picture (a progressive one
    // keeps every coefficient of it).
    if (const std::string over = OverPixelBudget(cinfo.image_width, cinfo.image_height, maxPixels); !over.empty()) {
        std::snprintf(error.message, sizeof error.message, "%s", over.c_str());
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg's own working memory within the same budget (about 8 bytes per pixel at most).
    cinfo.mem->max_memory_to_use = static_cast<long>(std::min<int64_t>(maxPixels * 8 + (int64_t{64} << 20), LONG_MAX));
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    raw.resize(stride * cinfo.output_height);
    // One scanline per call, written straight into its row of raw.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = raw.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.channels = cinfo.output_components;
    image.bitDepth = 8;
    jpeg_destroy_decompress(&cinfo);
    if (!cmyk) image.samples.assign(raw.begin(), raw.end());
    return true;
}

struct JpegWriteWork {
    std::vector<uint8_t> row;
};

// One or two channels write the first channel as grey; three or four write the first three as RGB,
// so any alpha is dropped.
bool WriteJpegFrom(std::FILE* file, const Image& image, int quality, JpegWriteWork& work, JpegErrorState& error) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegError;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    const bool grey = image.channels <= 2;
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // At quality 90 and above, luma gets a 1×1 sampling factor like the chroma components, so
    // chroma is not subsampled (4:4:4).
    if (!grey && quality >= 90) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    const PictureMetadata& meta = image.meta;
    // The upper bound keeps lround within UINT16: 65535.4 rounds to 65535. Density unit 1 is dots
    // per inch.
    if (meta.xPerInch > 0 && meta.yPerInch > 0 && meta.xPerInch < 65535.5 && meta.yPerInch < 65535.5) {
        cinfo.density_unit = 1;
        cinfo.X_density = static_cast<UINT16>(std::lround(meta.xPerInch));
        cinfo.Y_density = static_cast<UINT16>(std::lround(meta.yPerInch));
    }
    // An EXIF file starts with its APP1; the JFIF header would only come before it.
    if (!meta.exif.empty() && meta.exif.size() + 6 <= 65533) cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // Markers go between jpeg_start_compress and the first scanline, the only point where libjpeg
    // accepts them.
    if (!meta.exif.empty() && meta.exif.size() + 6 <= 65533) {
        std::vector<JOCTET> app1(6 + meta.exif.size());
        std::memcpy(app1.data(), "Exif\0\0", 6);
        std::memcpy(app1.data() + 6, meta.exif.data(), meta.exif.size());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned int>(app1.size()));
    }
    if (!meta.icc.empty())
        jpeg_write_icc_profile(&cinfo, meta.icc.data(), static_cast<unsigned int>(meta.icc.size()));
    const int out = cinfo.input_components;
    work.row.resize(static_cast<size_t>(image.width) * out);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < out; ++c) {
                // 16-bit samples are rounded to 8 bits: 65535 gives 255, 257 gives (65535 + 32767)
                // / 65535 = 1, and 128 gives 0.
                const uint16_t v = image.At(x, y, c);
                work.row[static_cast<size_t>(x) * out + c] =
                    image.bitDepth == 16 ? static_cast<uint8_t>((v * 255u + 32767u) / 65535u) : static_cast<uint8_t>(v);
            }
        JSAMPROW row = work.row.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct PngWriteWork {
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rows;
};

// A write struct that takes a profile as it came: libpng's comparison with the sRGB profiles it
// knows only finds the widespread ones that are off by a detail, and refusing those would refuse
// the picture. Its other checks (header, length, colour space) still apply.
png_structp NewPngWriter(PngErrorState& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
    if (png) png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    return png;
}

// Whether libpng takes `icc` into the iCCP chunk of a picture of `channels`, and why not.
bool PngTakesProfile(const std::vector<uint8_t>& icc, int channels, PngErrorState& error) {
    png_structp png = NewPngWriter(error);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(error.jump)) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_IHDR(png, info, 1, 1, 8, channels <= 2 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
    png_destroy_write_struct(&png, &info);
    return true;
}

// The caller fills work.rows. When the profile was refused, an sRGB chunk with perceptual intent
// is written instead of dropping every colour note.
bool WritePngFrom(std::FILE* file, const Image& image, bool profileTaken, PngWriteWork& work, PngErrorState& error) {
    png_structp png = NewPngWriter(error);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(error.jump)) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    // Indexed by channel count 1 to 4; entry 0 is a placeholder.
    static const int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                       PNG_COLOR_TYPE_RGB_ALPHA};
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, kColourTypes[image.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const PictureMetadata& meta = image.meta;
    if (!meta.icc.empty() && profileTaken)
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, meta.icc.data(),
                     static_cast<png_uint_32>(meta.icc.size()));
    else if (!meta.icc.empty())
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!meta.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(meta.exif.size()), const_cast<png_bytep>(meta.exif.data()));
    if (meta.xPerInch > 0 && meta.yPerInch > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(meta.xPerInch / kMetresPerInch)),
                     static_cast<png_uint_32>(std::lround(meta.yPerInch / kMetresPerInch)), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, work.rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// An empty string means libpng takes the profile; otherwise it is libpng's reason.
std::string PngProfileRefusal(const std::vector<uint8_t>& icc, int channels) {
    PngErrorState error;
    if (PngTakesProfile(icc, channels, error)) return "";
    return error.message[0] ? error.message : "out of memory";
}

// TIFF is recognised in both byte orders: "II*\0" for little-endian and "MM\0*" for big-endian.
FileKind SniffKind(const unsigned char* head, size_t size) {
    if (size >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return FileKind::kPng;
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::kJpeg;
    if (size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) return FileKind::kTiff;
    if (size >= 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0) return FileKind::kY4m;
    return FileKind::kUnknown;
}

// The FileKind argument is not used; the kind is sniffed from the bytes in ReadImageBytes.
Image ReadImage(std::FILE* file, FileKind, const std::string& name, int64_t maxPixels) {
    // Read whole: a pipe's picture is read once, and the readers work on memory.
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Checked after each append, so up to one buffer past the limit is read before the
        // Failure.
        if (bytes.size() > kMaxPictureFileBytes) throw Failure(name + ": too large for a picture");
    }
    // fread returning 0 means either end of file or an error; ferror tells which.
    if (std::ferror(file)) throw Failure(name + ": read error: " + std::strerror(errno));
    return ReadImageBytes(bytes, name, maxPixels);
}

// Empty bytes sniff as unknown and give "the file is empty". A YUV4MPEG2 stream also reaches the
// default case.
Image ReadImageBytes(const std::vector<uint8_t>& bytes, const std::string& path, int64_t maxPixels) {
    Image image;
    switch (SniffKind(bytes.data(), bytes.size())) {
    case FileKind::kPng: {
        PngReadWork work{&image, maxPixels, {}, {}, &bytes};
        PngErrorState error;
        if (!ReadPngInto(work, error))
            throw Failure(path + ": broken PNG: " + (error.message[0] ? error.message : "read failed"));
        break;
    }
    case FileKind::kJpeg: {
        std::vector<uint8_t> raw;
        JpegErrorState error;
        bool cmyk = false, adobe = false;
        if (!ReadJpegInto(bytes, image, raw, error, cmyk, adobe, maxPixels))
            throw Failure(path + ": broken JPEG: " + (error.message[0] ? error.message : "read failed"));
        // CmykToRgb fills image from raw; the note it returns goes to stderr, and reading carries
        // on.
        if (cmyk) {
            const std::string note = CmykToRgb(raw, adobe, image);
            std::fprintf(stderr, "tonalith: note: %s: CMYK JPEG converted to RGB %s\n", TerminalText(path).c_str(),
                         TerminalText(note).c_str());
        }
        break;
    }
    case FileKind::kTiff:
        image = ReadTiff(bytes, path, maxPixels);
        break;
    default:
        throw Failure(path + (bytes.empty() ? ": the file is empty" : ": not a PNG, JPEG or TIFF picture or a YUV4MPEG2 stream"));
    }
    return image;
}

// Every sample of the 8-bit RGB picture is set to `fill`.
Image Rgb8Image(int width, int height, uint16_t fill) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.bitDepth = 8;
    image.samples.assign(static_cast<size_t>(width) * height * 3, fill);
    return image;
}

Image ReadImage(const std::string& path, int64_t maxPixels) {
    InputFile input(path);
    return ReadImage(input.get(), input.kind(), input.name(), maxPixels);
}

// 16-bit samples are packed big-endian, as PNG stores them; rows point into raw at steps of
// `stride`.
void WritePng(std::FILE* file, const Image& image, const std::string& name) {
    PngWriteWork work;
    const size_t bytesPerSample = image.bitDepth == 16 ? 2 : 1;
    const size_t stride = static_cast<size_t>(image.width) * image.channels * bytesPerSample;
    work.raw.resize(stride * image.height);
    for (size_t i = 0; i < image.samples.size(); ++i) {
        if (bytesPerSample == 2) {
            work.raw[2 * i] = static_cast<uint8_t>(image.samples[i] >> 8);
            work.raw[2 * i + 1] = static_cast<uint8_t>(image.samples[i]);
        } else {
            work.raw[i] = static_cast<uint8_t>(image.samples[i]);
        }
    }
    work.rows.resize(image.height);
    for (int y = 0; y < image.height; ++y) work.rows[y] = work.raw.data() + stride * y;
    // A picture with no profile needs no test; otherwise libpng is asked beforehand whether it
    // will take it.
    const bool profileTaken = image.meta.icc.empty() || PngProfileRefusal(image.meta.icc, image.channels).empty();
    PngErrorState error;
    if (!WritePngFrom(file, image, profileTaken, work, error)) {
        // When the stream shows an error, the errno saved in PngError is reported, because calls
        // made since may have changed errno.
        if (std::ferror(file)) throw Failure(name + ": write failed: " + std::strerror(error.error));
        throw Failure(name + ": cannot write PNG: " + (error.message[0] ? error.message : "out of memory"));
    }
    // fflush pushes out buffered bytes, so a full disk is reported here rather than going unseen
    // at close.
    if (std::fflush(file) != 0 || std::ferror(file)) throw Failure(name + ": write failed: " + std::strerror(errno));
}

}  // namespace tonalith::cli

namespace tonalith::cli {

void WriteJpeg(std::FILE* file, const Image& image, int quality, const std::string& name) {
    JpegWriteWork work;
    JpegErrorState error;
    if (!WriteJpegFrom(file, image, quality, work, error))
        throw Failure(name + ": cannot write JPEG: " + (error.message[0] ? error.message : "out of memory"));
    if (std::fflush(file) != 0 || std::ferror(file)) throw Failure(name + ": write failed: " + std::strerror(errno));
}

}  // namespace tonalith::cli

namespace tonalith::cli {

// open_memstream grows its buffer as the writer writes; data and size are final only after fclose.
// On a throw, the stream is closed and the buffer freed before the exception is rethrown.
std::string WrittenInMemory(const std::function<void(std::FILE*)>& write) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    if (!memory) throw Failure("out of memory");
    try {
        write(memory);
    } catch (...) {
        std::fclose(memory);
        std::free(data);
        throw;
    }
    std::fclose(memory);
    std::string bytes(data, size);
    std::free(data);
    return bytes;
}

// The PNG file's bytes, built in memory rather than in a file.
std::string EncodePng(const Image& image) {
    return WrittenInMemory([&](std::FILE* file) { WritePng(file, image, "the picture"); });
}

}  // namespace tonalith::cli
