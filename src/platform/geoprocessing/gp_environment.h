#pragma once

#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace zandrel {

// Settings that hold for a whole run. Names ignore case.
struct IGPEnvironmentManager : IUnknown {
  static constexpr GUID kIid = "{7BF17476-6642-4E37-AB29-FFCD206E24BE}"_guid;

  // Empty when the setting is not made.
  virtual std::string Get(std::string_view name) const = 0;
  virtual void Set(std::string_view name, std::string value) = 0;
};

namespace GPEnvironment {
inline constexpr std::string_view kScratchWorkspace = "scratchWorkspace";
inline constexpr std::string_view kOverwriteOutput = "overwriteOutput";
inline constexpr std::string_view kExtent = "extent";
}  // namespace GPEnvironment

ComPtr<IGPEnvironmentManager> NewGPEnvironment();

}  // namespace zandrel
