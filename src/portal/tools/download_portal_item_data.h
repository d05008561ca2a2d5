#pragma once

#include "module/tool.h"

namespace zandrel {

// Fetches the data file of a portal item into the server's upload store, and answers the upload's ID.
class GPDownloadPortalItemData final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPDownloadPortalItemData", "{C2891BC4-034A-4D24-8496-D19F65B89652}"_guid,
                                    /*names_error_source=*/true};

  explicit GPDownloadPortalItemData(IUnknown* outer)
      : Tool(outer, kClass,
             {"DownloadPortalItemData", "Copy a portal item's data into the server's uploads", kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
