#pragma once

#include "module/tool.h"

namespace zandrel {

// Imports one block of tiles of one level into a service's cache, on disk or in a cloud store, for `GPImportCache`.
class GPImportCacheWorker final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPImportCacheWorker", "{29CD3E7A-6191-48E3-A456-83BB15A6C1E4}"_guid};

  explicit GPImportCacheWorker(IUnknown* outer)
      : Tool(outer, kClass, {"ImportCacheWorker", "Import one block of tiles, for ImportCache", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
