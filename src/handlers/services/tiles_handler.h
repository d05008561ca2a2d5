#pragma once

#include "handlers/services/feature_service_handler.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

// A tiles-only cached map service ("Tiles") whose tiles are drawn from the tables of a hosted feature service, in the
// tiling scheme that the portal sends. The server cooks its tiles afterwards.
class FeatureServiceToTilesHandler : public FeatureServiceHandler {
 public:
  using FeatureServiceHandler::FeatureServiceHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  HRESULT StageTilesService(const JsonObject& publish_parameters, FileSystemPath& service_definition);
  // Makes the draft's service cached and tiles only, in that scheme and between those scales (0: no limit), with the
  // feature access as its only extension when it has one.
  static HRESULT MakeConfigurationTiled(const std::string& service_name, const CacheInfo& cache, double min_scale,
                                        double max_scale, const FileSystemPath& draft);
};

}  // namespace zandrel
