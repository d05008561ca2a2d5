#pragma once

#include "module/tool.h"

namespace zandrel {

// Suggests scales for the cache of a running service: round ones that suit its extent, or those of given pixel sizes.
class GPSuggestDefaultScales final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPSuggestDefaultScales", "{6059DC33-1484-4638-B010-96BF0CC29A10}"_guid};

  explicit GPSuggestDefaultScales(IUnknown* outer)
      : Tool(outer, kClass,
             {"SuggestDefaultScales", "Suggest cache scales for a service, on the server", kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
