#pragma once

#include "module/tool.h"

namespace zandrel {

// Tells, as JSON, how far a service's cache is built or what became of the jobs that worked on it.
class GPReportCacheStatus final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPReportCacheStatus", "{949AA15C-CAE6-43CA-9E3B-44D1AEFB825B}"_guid};

  explicit GPReportCacheStatus(IUnknown* outer)
      : Tool(outer, kClass, {"ReportCacheStatus", "Report on a cache or its jobs, on the server", kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
