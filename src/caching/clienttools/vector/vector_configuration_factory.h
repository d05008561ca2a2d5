#pragma once

#include "module/com/object.h"
#include "platform/client/admin/configuration_factory.h"

namespace zandrel {

// Keeps the cache of a vector tile service in step with the service. A cache that the user extracted, and that the
// service only refers to, is left alone.
class VectorTileServerConfigurationFactory final : public kelm::Object<IConfigurationFactory3> {
 public:
  static constexpr ClassInfo kClass{"VectorTileServerConfigurationFactory", kVectorTileConfigurationFactory,
                                    /*names_error_source=*/true};

  explicit VectorTileServerConfigurationFactory(IUnknown* outer) : Object(outer, kClass) {}

  HRESULT InternalQueryInterface(const GUID& iid, void** object) override;

  // Writes the service's capabilities and export settings into root.json. What goes wrong with that is logged and gives
  // S_FALSE, so that the service starts all the same.
  HRESULT OnStart(const ServerAdmin* admin, const PropertySet* properties) override;
  HRESULT OnRemoveEx(const PropertySet* properties) override;
  // Renames the cache folder.
  HRESULT OnRename(const PropertySet* properties) override;
};

}  // namespace zandrel
