#pragma once

#include "platform/cooking/cooker.h"

namespace zandrel {

class ImageServer;

// Cooks the tiles of an image service.
class ImageCooker final : public Cooker {
 public:
  // `target` is the cache folder, or its path in a cloud store. The server is not needed afterwards.
  HRESULT Init(std::string_view target, const ImageServer& server);
};

}  // namespace zandrel
