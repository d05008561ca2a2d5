/*
 * Turns a map into a small JPEG file, and pictures from one encoding into another. The map comes
 * from a server object loaded just for the call, is drawn as a single block, and its pixels pass
 * through the tile encoder. The re-encoding functions share one path that decodes to pixels first.
 */
#include "platform/mapping/drawing/thumbnail.h"

#include "platform/com/error_info.h"
#include "platform/mapping/drawing/map_renderer.h"
#include "platform/mapping/services/map_server.h"
#include "platform/tiles/images/tile_codec.h"

namespace zandrel {
namespace {

// The extent grown on one side to the shape of the picture, so that the map is not stretched.
Envelope InShape(const Envelope& extent, int width, int height) {
  // At 200 by 133 the aspect is 1.504. An extent of 100 by 100 is too narrow, so it grows by
  // (150.4 - 100) / 2 = 25.2 on each side and keeps its height. The cast keeps the division from
  // being done in integers.
  const double aspect = static_cast<double>(width) / height;
  if (extent.Width() / extent.Height() < aspect) {
    const double grow = (extent.Height() * aspect - extent.Width()) / 2;
    return extent.Grown(grow, 0);
  }
  const double grow = (extent.Width() / aspect - extent.Height()) / 2;
  return extent.Grown(0, grow);
}

HRESULT Reencode(std::string_view picture, TileEncoding::Format format, std::string& bytes) {
  TileImage image;
  RETURN_IF_FAILED(DecodeTile(picture, image));
  return TileEncoder({.format = format, .quality = kThumbnailQuality}).Encode(image.View(), bytes);
}

}  // namespace

HRESULT DrawThumbnail(const FileSystemPath& document, std::string_view map_name, const FileSystemPath& jpeg) {
  MapServer server;
  RETURN_IF_FAILED(server.Load(document));
  const MapServerInfo* info = nullptr;
  RETURN_IF_FAILED(server.GetServerInfo(map_name, info));
  const Envelope& extent = info->map.initial_extent;
  // The negated comparisons also refuse NaN. InShape divides by the height, so it must not be
  // reached with a height of zero.
  if (extent.IsEmpty() || !(extent.Width() > 0) || !(extent.Height() > 0)) {
    return Fail(E_FAIL, "The map '{}' has no extent to draw a thumbnail of.", info->map.name);
  }
  MapRenderer renderer(info->map);
  PixelBlock block;
  // S_FALSE is not a failure, so a map with nothing to draw still gets a file. A failure that
  // names no layer, or a cancellation, ends the call before anything is written.
  const HRESULT hr = renderer.Draw({.extent = InShape(extent, kThumbnailWidth, kThumbnailHeight),
                                    .width = kThumbnailWidth,
                                    .height = kThumbnailHeight,
                                    .keep_shapes = false},
                                   block);
  // A layer that cannot be drawn leaves the others on the picture.
  if (FAILED(hr) && (hr == E_ABORT || renderer.Errors().empty())) return hr;
  // The view points into the block, which must stay unchanged until the encoding is done.
  const PixelView view{.pixels = block.pixels.data(),
                       .width = block.width,
                       .height = block.height,
                       .stride = block.width,
                       .premultiplied = true};
  std::string bytes;
  RETURN_IF_FAILED(
      TileEncoder({.format = TileEncoding::Format::kJpeg, .quality = kThumbnailQuality}).Encode(view, bytes));
  return jpeg.Write(bytes);
}

HRESULT PictureAsPng(std::string_view picture, std::string& png) {
  return Reencode(picture, TileEncoding::Format::kPng32, png);
}

HRESULT PictureAsJpeg(std::string_view picture, std::string& jpeg) {
  return Reencode(picture, TileEncoding::Format::kJpeg, jpeg);
}

}  // namespace zandrel
