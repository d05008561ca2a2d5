/*
 * Encodes and decodes JPEG tiles in memory with libjpeg. Library calls that may fail run inside an
 * error handler that turns libjpeg's jump out of a failure into a plain false, after which the
 * codec is released on leaving the function. Decoding runs in two stages, so that the size in the
 * header can be checked before memory is taken for the pixels.
 */
#include "platform/tiles/images/internal/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/tiles/images/internal/decoded_size.h"

// It needs <cstdio> before it.
extern "C" {
#include <jpeglib.h>
}

namespace zandrel {
namespace {

// libjpeg reports a failure by a call that must not return.
class JpegErrors : public jpeg_error_mgr {
 public:
  JpegErrors() {
    jpeg_std_error(this);
    error_exit = Abandon;
    // Its warnings are about damaged data, which it would go on to fill with grey.
    emit_message = [](j_common_ptr codec, int level) {
      // Negative levels are warnings, which end the work like errors; trace messages are dropped.
      if (level < 0) Abandon(codec);
    };
  }

  // False when libjpeg failed. `calls` is left by longjmp, so it must hold nothing that has a destructor.
  template <class Calls>
  bool Run(Calls calls) {
    // The jump target is valid only while `Run` is active. A libjpeg call that fails outside it
    // would jump into a frame that has ended.
    if (setjmp(escape_) != 0) return false;
    calls();
    return true;
  }

  const char* Message() const { return message_; }

 private:
  [[noreturn]] static void Abandon(j_common_ptr codec) {
    auto& errors = static_cast<JpegErrors&>(*codec->err);
    // The text is stored before the jump because the callers build their error from it afterwards.
    errors.format_message(codec, errors.message_);
    std::longjmp(errors.escape_, 1);
  }

  std::jmp_buf escape_{};
  char message_[JMSG_LENGTH_MAX] = "";
};

}  // namespace

HRESULT EncodeJpeg(const TileImage& image, int quality, std::string& bytes) {
  JpegErrors errors;
  jpeg_compress_struct codec{.err = &errors};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const ScopeExit release([&] {
    jpeg_destroy_compress(&codec);
    // `jpeg_mem_dest` allocates the buffer with malloc and leaves it to the caller, so it is
    // released with `free`, after `bytes` has its copy.
    std::free(buffer);
  });
  const bool encoded = errors.Run([&] {
    jpeg_create_compress(&codec);
    jpeg_mem_dest(&codec, &buffer, &size);
    codec.image_width = image.width;
    codec.image_height = image.height;
    codec.input_components = sizeof(Pixel);
    // Four bytes per pixel, the last of which is ignored, so transparency is lost. The colour
    // space must be set before `jpeg_set_defaults`, which depends on it, and the quality after,
    // since the defaults include one.
    codec.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, quality, TRUE);
    jpeg_start_compress(&codec, TRUE);
    for (int y = 0; y < image.height; ++y) {
      // libjpeg's row type is not const, but the compressor only reads the rows.
      auto* row = reinterpret_cast<JSAMPROW>(const_cast<Pixel*>(image.View().Row(y)));
      jpeg_write_scanlines(&codec, &row, 1);
    }
    jpeg_finish_compress(&codec);
  });
  if (!encoded) return Fail(E_FAIL, "Cannot encode a JPEG tile: {}.", errors.Message());
  bytes.assign(reinterpret_cast<const char*>(buffer), size);
  return S_OK;
}

HRESULT DecodeJpeg(std::string_view bytes, TileImage& image) {
  JpegErrors errors;
  jpeg_decompress_struct codec{.err = &errors};
  const ScopeExit release([&] { jpeg_destroy_decompress(&codec); });
  const auto damaged = [&] { return Fail(E_INVALIDARG, "The JPEG tile is damaged: {}.", errors.Message()); };

  const bool has_header = errors.Run([&] {
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&codec, TRUE);
  });
  if (!has_header) return damaged();
  if (codec.image_width > kMaxDecodedSide || codec.image_height > kMaxDecodedSide) {
    return Fail(E_INVALIDARG, "A JPEG image of {} by {} pixels is too large for a tile.", codec.image_width,
                codec.image_height);
  }

  // Allocated between the two runs, since a jump out of `Run` would skip destructors. The caller's
  // image is replaced from here on, even if decoding then fails.
  image = TileImage(static_cast<int>(codec.image_width), static_cast<int>(codec.image_height));
  const bool decoded = errors.Run([&] {
    // Reading the header chooses a default colour space, so this must come after it and before the
    // start of decompression. The alpha byte is filled in as opaque.
    codec.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&codec);
    for (int y = 0; y < image.height; ++y) {
      auto* row = reinterpret_cast<JSAMPROW>(&image.At(0, y));
      jpeg_read_scanlines(&codec, &row, 1);
    }
    jpeg_finish_decompress(&codec);
  });
  return decoded ? S_OK : damaged();
}

}  // namespace zandrel
