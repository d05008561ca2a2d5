#include "platform/cooking/image_cooker.h"

#include "platform/com/error_info.h"
#include "platform/cooking/internal/block_source.h"
#include "platform/raster/image_server.h"

namespace zandrel {
namespace {

class RasterSource final : public BlockSource {
 public:
  explicit RasterSource(RasterDataset raster) : raster_(std::move(raster)) {}

  Envelope FullExtent() const override { return raster_.Info().extent; }

  HRESULT FindLayer(std::string_view name, const Layer*&) const override {
    return Fail(E_FAIL, "An image service has no layer '{}'.", name);
  }

  HRESULT Draw(const DrawRequest& request, PixelBlock& block, std::vector<CookingError>&) override {
    return raster_.Draw(request.extent, request.width, request.height, request.cancel, block);
  }

 private:
  RasterDataset raster_;
};

}  // namespace

HRESULT ImageCooker::Init(std::string_view target, const ImageServer& server) {
  RasterDataset raster;
  RETURN_IF_FAILED(server.OpenRaster(raster));
  return Open(target, "", std::make_unique<RasterSource>(std::move(raster)));
}

}  // namespace zandrel
