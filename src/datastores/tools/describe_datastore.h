#pragma once

#include "module/tool.h"

namespace zandrel {

// Tells what a registered data store holds at a path: a file share's folders, packages, caches and workspaces, or a
// database's datasets, as JSON text.
class GPDescribeDatastore final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPDescribeDatastore", "{7C183796-A095-4340-B2B0-42A6425529FB}"_guid,
                                    /*names_error_source=*/true};

  explicit GPDescribeDatastore(IUnknown* outer)
      : Tool(outer, kClass, {"DescribeDatastore", "Describe what a registered data store holds", kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
