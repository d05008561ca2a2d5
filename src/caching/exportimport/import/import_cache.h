#pragma once

#include "module/tool.h"

namespace zandrel {

// Imports the tiles of a cache folder on the server, or of a ".zip" of one, into the cache of a service. It runs as a
// job of the server, and hands each bundle to a job of `GPImportCacheWorker`.
class GPImportCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPImportCache", "{111FE3A4-4E66-4AF2-A95A-50DD7A7960D1}"_guid};

  explicit GPImportCache(IUnknown* outer);

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
