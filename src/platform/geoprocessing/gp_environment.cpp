/*
 * Keeps the settings of a run as named texts in a property set, behind the interface through which
 * tools and their host share them; how names are matched is left to `PropertySet`.
 */
#include "platform/geoprocessing/gp_environment.h"

#include "platform/com/com_object.h"
#include "platform/framework/data/property_set.h"

namespace zandrel {
namespace {

class GPEnvironmentManager final : public ComObject<IGPEnvironmentManager> {
 public:
  std::string Get(std::string_view name) const override { return settings_[name].Text(); }
  void Set(std::string_view name, std::string value) override { settings_.Set(name, std::move(value)); }

 private:
  PropertySet settings_;
};

}  // namespace

ComPtr<IGPEnvironmentManager> NewGPEnvironment() { return MakeComObject<GPEnvironmentManager>(); }

}  // namespace zandrel
