#pragma once

#include "module/tool.h"

namespace zandrel {

// Exports one of the server's services as a service definition, or its data to a file, and uploads either into a
// portal item. docs/exporting-data.md describes the options.
class GPExportService final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPExportService", "{C51FD3AF-AAC3-4E15-8176-19069009ECFF}"_guid,
                                    /*names_error_source=*/true};

  explicit GPExportService(IUnknown* outer)
      : Tool(outer, kClass,
             {"ExportService", "Export a service or its data", kServerToolbox, /*answers_function2=*/true}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
