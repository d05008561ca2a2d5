#pragma once

#include "module/tool.h"

namespace zandrel {

// Writes one block of one level in the other storage format, or with "clean_up" removes it from the old one.
class GPConvertCacheStorageFormatWorker final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPConvertCacheStorageFormatWorker", "{8F2F3AF5-8691-481B-A4FA-13E343C4F200}"_guid};

  explicit GPConvertCacheStorageFormatWorker(IUnknown* outer)
      : Tool(outer, kClass,
             {"ConvertCacheStorageFormatWorker", "Convert one bundle of a cache, for ConvertCacheStorageFormat",
              kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
