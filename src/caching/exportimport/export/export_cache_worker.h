#pragma once

#include "module/tool.h"

namespace zandrel {

// Copies one block of tiles of one level into an exported cache, from a cache on disk or in a cloud store. It runs as a
// job of a caching service.
class GPExportCacheWorker final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPExportCacheWorker", "{95324251-DC6C-4FB7-9795-5DC875AF6834}"_guid};

  explicit GPExportCacheWorker(IUnknown* outer)
      : Tool(outer, kClass, {"ExportCacheWorker", "Export the tiles of one bundle", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
