#pragma once

#include "module/tool.h"

namespace zandrel {

// Replaces the scales of a cache on the server's disk, and restarts its service. Scales that stay keep their tiles.
class GPManageMapCacheScales final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPManageMapCacheScales", "{E51A1749-7DBE-4A23-A972-F001D16E7EB0}"_guid};

  explicit GPManageMapCacheScales(IUnknown* outer)
      : Tool(outer, kClass, {"ManageMapCacheScales", "Replace the scales of a cache, on the server", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
