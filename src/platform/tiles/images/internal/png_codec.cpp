/*
 * Builds PNG files chunk by chunk, with libdeflate compressing the pixel data, and reads them
 * through libpng's simplified interface. Each Encode method starts the file, which discards what
 * `bytes` held, adds any palette or transparency, fills `rows_` and ends in AppendRowsAndEnd.
 * `rows_` and the compression buffer are reused from call to call, so one encoder cannot serve two
 * threads at once.
 */
#include "platform/tiles/images/internal/png_codec.h"

#include <libdeflate.h>
#include <png.h>

#include <bit>
#include <cstring>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/tiles/images/internal/decoded_size.h"

namespace zandrel {
namespace {

static_assert(std::endian::native == std::endian::little, "A Pixel is taken to lie in memory as B, G, R, A.");

// Higher levels take 40% to 80% longer and save 2% to 5%.
constexpr int kCompressionLevel = 1;

// Writes the low `size` bytes, highest first. With size 3 a Pixel loses its alpha: 0x80FF4020
// becomes FF 40 20, which is red, green, blue.
void AppendBigEndian(std::string& bytes, uint32_t value, int size = 4) {
  while (size-- > 0) bytes += static_cast<char>(value >> (size * 8));
}

void AppendChunk(std::string& bytes, std::string_view type, std::string_view data) {
  AppendBigEndian(bytes, data.size());
  // The checksum covers the type and the data but not the length, so its start is noted after the
  // length is written.
  const size_t start = bytes.size();
  bytes.append(type).append(data);
  AppendBigEndian(bytes, libdeflate_crc32(0, bytes.data() + start, bytes.size() - start));
}

void StartFile(std::string& bytes, int width, int height, char colour_type) {
  std::string header;
  AppendBigEndian(header, width);
  AppendBigEndian(header, height);
  header += {8, colour_type, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE, PNG_INTERLACE_NONE};
  bytes = kPngSignature;
  AppendChunk(bytes, "IHDR", header);
}

// Drawn tiles compress best unfiltered, and imagery as the difference from the row above. In a drawn tile most pixels
// repeat their neighbour.
bool LooksDrawn(const TileImage& image) {
  constexpr size_t kSampleStep = 61;
  int balance = 0;
  // Each sample is compared with the pixel before it, and a tie counts as drawn. An image of one
  // pixel yields no samples and so counts as drawn too.
  for (size_t i = 1; i < image.pixels.size(); i += kSampleStep) {
    balance += image.pixels[i] == image.pixels[i - 1] ? 1 : -1;
  }
  return balance >= 0;
}

// Pixels must be written from left to right when there are three channels, because each write
// spills into the next pixel. Only four channels may therefore be vectorised.
template <int Channels>
void PackRow(const Pixel* pixels, int width, uint8_t* row) {
  // With three channels each pixel's fourth byte is overwritten by the next, and the last one's lands past the row.
#pragma omp simd if (Channels == 4)
  for (int x = 0; x < width; ++x) {
    // Swaps red and blue: 0x80FF4020 becomes 0x802040FF, which lies in memory as FF 40 20 80, the
    // order R, G, B, A.
    const uint32_t rgba = (pixels[x] & 0xFF00FF00) | (pixels[x] >> 16 & 0xFF) | (pixels[x] & 0xFF) << 16;
    std::memcpy(row + x * Channels, &rgba, sizeof rgba);
  }
}

void SubtractRow(uint8_t* row, const uint8_t* above, size_t size) {
#pragma omp simd
  // The bytes wrap modulo 256: 3 below 5 is stored as 254, and the decoder's addition brings back
  // 3.
  for (size_t i = 0; i < size; ++i) row[i] -= above[i];
}

}  // namespace

// The allocation may yield null. A constructor has no result to report that with, so
// AppendRowsAndEnd checks it.
PngEncoder::PngEncoder() : compressor_(libdeflate_alloc_compressor(kCompressionLevel), libdeflate_free_compressor) {}

HRESULT PngEncoder::EncodeIndexed(const IndexedImage& image, std::string& bytes) {
  std::string colours;
  std::string alphas;
  for (const Pixel colour : image.palette) {
    AppendBigEndian(colours, colour, 3);
    alphas += static_cast<char>(AlphaOf(colour));
  }
  // PNG takes palette entries beyond the end of tRNS as opaque, so trailing 255s are dropped: 0,
  // 255, 128, 255 keeps three bytes. When all are 255 the search gives npos, which plus one is 0,
  // and the string is emptied.
  alphas.erase(alphas.find_last_not_of('\xFF') + 1);

  StartFile(bytes, image.width, image.height, PNG_COLOR_TYPE_PALETTE);
  AppendChunk(bytes, "PLTE", colours);
  if (!alphas.empty()) AppendChunk(bytes, "tRNS", alphas);

  rows_.clear();
  for (auto row = image.indexes.begin(); row != image.indexes.end(); row += image.width) {
    rows_.push_back(PNG_FILTER_VALUE_NONE);
    rows_.insert(rows_.end(), row, row + image.width);
  }
  return AppendRowsAndEnd(bytes);
}

HRESULT PngEncoder::EncodeRgb(const TileImage& image, std::optional<Pixel> transparent_colour, std::string& bytes) {
  StartFile(bytes, image.width, image.height, PNG_COLOR_TYPE_RGB);
  if (transparent_colour) {
    std::string key;
    // PNG stores the key as 16 bits per channel even for 8-bit images, so 253 becomes 00 FD.
    for (const auto channel : {RedOf, GreenOf, BlueOf}) AppendBigEndian(key, channel(*transparent_colour), 2);
    AppendChunk(bytes, "tRNS", key);
  }
  // Alpha is dropped here. What a reader sees as transparent depends on the colour alone, so the
  // caller must have given transparent pixels the key's colour.
  PackRows<3>(image);
  return AppendRowsAndEnd(bytes);
}

HRESULT PngEncoder::EncodeRgba(const TileImage& image, std::string& bytes) {
  StartFile(bytes, image.width, image.height, PNG_COLOR_TYPE_RGB_ALPHA);
  PackRows<4>(image);
  return AppendRowsAndEnd(bytes);
}

template <int Channels>
void PngEncoder::PackRows(const TileImage& image) {
  const size_t stride = 1 + static_cast<size_t>(image.width) * Channels;
  const uint8_t filter = LooksDrawn(image) ? PNG_FILTER_VALUE_NONE : PNG_FILTER_VALUE_UP;
  // One byte more than the rows need, for the spill of the last RGB pixel. The spill of each
  // earlier row falls on the next row's filter byte, which is written afterwards, so the rows must
  // be packed from the top down.
  rows_.resize(stride * image.height + 1);
  for (int y = 0; y < image.height; ++y) {
    rows_[y * stride] = filter;
    PackRow<Channels>(image.View().Row(y), image.width, &rows_[y * stride + 1]);
  }
  rows_.pop_back();
  if (filter == PNG_FILTER_VALUE_NONE) return;
  // From the bottom up, since each row needs the one above it still unfiltered. The top row stays
  // as it is, because the filter takes the row above it as zeros.
  for (int y = image.height - 1; y > 0; --y) {
    SubtractRow(&rows_[y * stride + 1], &rows_[(y - 1) * stride + 1], stride - 1);
  }
}

HRESULT PngEncoder::AppendRowsAndEnd(std::string& bytes) {
  if (!compressor_) return Fail(E_OUTOFMEMORY, "There is not enough memory to compress a tile.");
  // The bound holds for the worst case, so the compressed rows fit. The buffer grows when a larger
  // tile comes and never shrinks.
  const size_t bound = libdeflate_zlib_compress_bound(compressor_.get(), rows_.size());
  if (compressed_capacity_ < bound) {
    compressed_ = std::make_unique_for_overwrite<char[]>(bound);
    compressed_capacity_ = bound;
  }
  const size_t size =
      libdeflate_zlib_compress(compressor_.get(), rows_.data(), rows_.size(), compressed_.get(), compressed_capacity_);
  AppendChunk(bytes, "IDAT", {compressed_.get(), size});
  AppendChunk(bytes, "IEND", "");
  return S_OK;
}

HRESULT DecodePng(std::string_view bytes, TileImage& image) {
  png_image png{.version = PNG_IMAGE_VERSION};
  const ScopeExit release([&] { png_image_free(&png); });
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    // The header alone gives the size, so an oversized image is refused before memory for its
    // pixels is allocated.
    if (png.width > kMaxDecodedSide || png.height > kMaxDecodedSide) {
      return Fail(E_INVALIDARG, "A PNG image of {} by {} pixels is too large for a tile.", png.width, png.height);
    }
    // BGRA in memory is a Pixel on a little-endian machine, so libpng writes straight into the
    // image. A failure in the read below leaves `image` already replaced.
    png.format = PNG_FORMAT_BGRA;
    image = TileImage(static_cast<int>(png.width), static_cast<int>(png.height));
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return S_OK;
  }
  return Fail(E_INVALIDARG, "The PNG tile is damaged: {}.", static_cast<const char*>(png.message));
}

}  // namespace zandrel
