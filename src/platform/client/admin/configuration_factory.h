#pragma once

#include "platform/client/admin/server_admin.h"
#include "platform/com/unknown.h"
#include "platform/framework/data/property_set.h"

namespace zandrel {

// What a server calls at the turns of a service's life. Several threads may call at once. S_FALSE means that nothing
// was done.
struct IConfigurationFactory : IUnknown {
  static constexpr GUID kIid = "{94E42963-1A3B-4413-847E-AFA37EE24A5A}"_guid;

  // `properties` name the service.
  virtual HRESULT OnStart(const ServerAdmin* admin, const PropertySet* properties) = 0;
};

struct IConfigurationFactory2 : IConfigurationFactory {
  static constexpr GUID kIid = "{702ECF93-89D3-438D-B218-F1686C813F0F}"_guid;

  virtual HRESULT OnRemoveEx(const PropertySet* properties) = 0;
};

struct IConfigurationFactory3 : IConfigurationFactory2 {
  static constexpr GUID kIid = "{1EDFA167-4404-4295-B5BB-CC06A062F55C}"_guid;

  // `properties` are the service's own, with its name and its new one. A failure refuses the renaming.
  virtual HRESULT OnRename(const PropertySet* properties) = 0;
};

namespace ConfigurationProperty {
inline constexpr std::string_view kName = "CfgName";  // With its folder.
inline constexpr std::string_view kType = "CfgTypeName";
inline constexpr std::string_view kNewName = "NewCfgName";  // Without the folder, which stays.
}  // namespace ConfigurationProperty

inline constexpr GUID kVectorTileConfigurationFactory = "{B90CEBCA-E795-4ED3-AF71-CA5E5E523524}"_guid;

}  // namespace zandrel
