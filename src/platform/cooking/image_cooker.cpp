/*
 * Connects an image service to the block cooking of `Cooker`. `Init` copies the server into shared
 * ownership, opens a raster from it and hands both over as the source. Each copy of the source
 * shares that server but opens a raster of its own.
 */
#include "platform/cooking/image_cooker.h"

#include "platform/com/error_info.h"
#include "platform/cooking/internal/block_source.h"
#include "platform/raster/image_server.h"

namespace zandrel {
namespace {

class RasterSource final : public BlockSource {
 public:
  RasterSource(std::shared_ptr<const ImageServer> server, RasterDataset raster)
      : server_(std::move(server)), raster_(std::move(raster)) {}

  static HRESULT Open(std::shared_ptr<const ImageServer> server, std::unique_ptr<BlockSource>& source) {
    RasterDataset raster;
    RETURN_IF_FAILED(server->OpenRaster(raster));
    source = std::make_unique<RasterSource>(std::move(server), std::move(raster));
    return S_OK;
  }

  HRESULT Copy(std::unique_ptr<BlockSource>& copy) const override { return Open(server_, copy); }

  Envelope FullExtent() const override { return raster_.Info().extent; }

  HRESULT FindLayer(std::string_view name, const Layer*&) const override {
    return Fail(E_FAIL, "An image service has no layer '{}'.", name);
  }

  // Scale, resolution, antialiasing and layer of the request are not passed on. The list of errors
  // is left alone, so `BlockDrawer` describes a failure itself.
  HRESULT Draw(const DrawRequest& request, PixelBlock& block, std::vector<CookingError>&) override {
    return raster_.Draw(request.extent, request.width, request.height, request.cancel, block);
  }

 private:
  std::shared_ptr<const ImageServer> server_;
  RasterDataset raster_;
};

}  // namespace

HRESULT ImageCooker::Init(std::string_view target, const ImageServer& server) {
  std::unique_ptr<BlockSource> source;
  RETURN_IF_FAILED(RasterSource::Open(std::make_shared<const ImageServer>(server), source));
  // The empty subfolder makes `target` itself the cache folder.
  return Open(target, "", std::move(source));
}

}  // namespace zandrel
