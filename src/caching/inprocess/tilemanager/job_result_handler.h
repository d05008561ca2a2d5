#pragma once

#include "caching/inprocess/tilemanager/saved_form.h"
#include "caching/inprocess/tilemanager/tile_manager_interfaces.h"

namespace zandrel {

// Writes one error into its failure log for each block that failed.
class MapCacheTileManagerJobResultHandler final
    : public VersionedClone<IMapCacheTileManagerJobResultHandler, IThreadedJobResultHandler, ILogSupport> {
 public:
  static constexpr ClassInfo kClass{"MapCacheTileManagerJobResultHandler",
                                    "{D4BAD81D-E858-429F-8CD9-426F411C77D8}"_guid};

  explicit MapCacheTileManagerJobResultHandler(IUnknown* outer) : VersionedClone(outer, kClass) {}

  std::string get_Name() const override { return name_; }
  void put_Name(std::string name) override { name_ = std::move(name); }
  ComPtr<IGPMessages> get_FailureLog() const override { return failure_log_; }
  void put_FailureLog(IGPMessages* log) override { failure_log_ = log; }

  // S_FALSE for a result without an extent.
  HRESULT ProcessResult(const ThreadedJobResult* result) override;
  void put_Properties(PropertySet properties) override { properties_ = std::move(properties); }
  PropertySet get_Properties() const override { return properties_; }

  HRESULT InitLogging(IUnknown* log) override;

  HRESULT Load(IStream& stream) override;
  HRESULT Save(IStream& stream) override;

 private:
  PropertySet properties_;
  ComPtr<IUnknown> log_;  // Held for the host; nothing is written to it.
  std::string name_;
  ComPtr<IGPMessages> failure_log_;
};

}  // namespace zandrel
