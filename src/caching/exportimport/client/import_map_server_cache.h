#pragma once

#include "module/tool.h"

namespace zandrel {

// Checks that a cache folder or a tile package fits the cache of a service, uploads it when the server cannot read it
// where it is, and has the server import its tiles.
class GPImportMapServerCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPImportMapServerCache", "{9C243BE3-2116-4304-961A-987165FB3207}"_guid};

  explicit GPImportMapServerCache(IUnknown* outer);

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
