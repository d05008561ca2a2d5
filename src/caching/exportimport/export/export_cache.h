#pragma once

#include "module/tool.h"

namespace zandrel {

// Exports the tiles of a cached service as a cache dataset or a tile package. It runs as a job of the server, and hands
// each bundle to a job of `GPExportCacheWorker` unless it can do the work itself.
class GPExportCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPExportCache", "{B94D3E46-BC76-4CBB-98DD-DFE8E76578F4}"_guid};

  explicit GPExportCache(IUnknown* outer)
      : Tool(outer, kClass, {"ExportCache", "Export a service's tiles, on the server", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
