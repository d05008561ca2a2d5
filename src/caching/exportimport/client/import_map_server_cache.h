#pragma once

#include "module/tool.h"

namespace zandrel {

// Checks that a cache folder or a tile package fits the cache of a service, uploads it when the server cannot read it
// where it is, and has the server import its tiles.
class GPImportMapServerCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPImportMapServerCache", "{9C243BE3-2116-4304-961A-987165FB3207}"_guid};

  explicit GPImportMapServerCache(IUnknown* outer)
      : Tool(outer, kClass,
             {"ImportMapServerCache", "Import tiles from a folder or a tile package into a service", kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;
  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
};

}  // namespace zandrel
