#pragma once

#include "module/tool.h"

namespace zandrel {

// Converts a cache on the server's disk in place: a compact one becomes exploded, and an exploded one compact.
//
// Worker jobs first write the new format beside the old. Only when all of them have succeeded is the service switched
// to it; a second pass then removes the old files. So the service has all its tiles at whatever point the run ends.
class GPConvertCacheStorageFormat final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPConvertCacheStorageFormat", "{0C640E26-3472-427C-BFD0-887643D742D8}"_guid};

  explicit GPConvertCacheStorageFormat(IUnknown* outer)
      : Tool(outer, kClass,
             {"ConvertCacheStorageFormat", "Convert a cache between compact and exploded, on the server",
              kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
