#pragma once

#include "module/tool.h"

namespace zandrel {

// Looks for a cache in one of the server's cache folders and gives its configuration as XML or JSON. The service that
// it is named after need not exist.
class GPGetCacheInfo final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPGetCacheInfo", "{BEE6F4DB-B4D3-4809-AAE7-043AA0C5CE06}"_guid,
                                    /*names_error_source=*/true};

  explicit GPGetCacheInfo(IUnknown* outer)
      : Tool(outer, kClass, {"GetCacheInfo", "Describe a cache in one of the server's cache folders", kServerToolbox}) {
  }

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  // Sets the outputs. A cache that is not in `directory` is no failure.
  HRESULT DescribeCache(const std::string& directory, IArray& values, IGPMessages& messages) const;
  HRESULT ReadCacheInfo(const FileSystemPath& folder, std::string_view format, IGPMessages& messages,
                        std::string& text) const;
  HRESULT ReportFailure(HRESULT hr, StringId reason, IGPMessages& messages) const;
};

}  // namespace zandrel
