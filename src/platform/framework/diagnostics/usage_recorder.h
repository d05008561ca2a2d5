#pragma once

#include <cstdint>
#include <string_view>

#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// A host that meters what its tools do offers this interface on its cancel tracker.
struct IUsageRecorder : IUnknown {
  static constexpr GUID kIid = "{7AAB4665-406B-45CB-BCCA-44DD4B8B2CBC}"_guid;

  virtual HRESULT RecordUsage(int code, std::string_view operation, int64_t count, double weight) = 0;
};

// Does nothing under a host that does not meter.
inline void RecordUsage(ITrackCancel* cancel, int code, std::string_view operation, int64_t count) {
  if (const ComPtr<IUsageRecorder> recorder = QueryAs<IUsageRecorder>(cancel)) {
    IgnoreFailure(recorder->RecordUsage(code, operation, count, 1.0));
  }
}

}  // namespace zandrel
