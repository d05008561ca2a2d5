#pragma once

#include "handlers/services/feature_service_handler.h"

namespace zandrel {

// A spatiotemporal map service ("BDSMapService") over a hosted feature service's data: the portal sends its whole
// configuration, which gets its name, its portal item and no extensions, and is added to the server stopped.
class FeatureServiceToBdsMSHandler : public FeatureServiceHandler {
 public:
  using FeatureServiceHandler::FeatureServiceHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;

  // Completes the configuration in the publish parameters, which it edits, and makes its target folder.
  HRESULT BuildServiceConfiguration(const JsonObject& publish_parameters, const JsonObject& publish_options,
                                    ServiceConfiguration& configuration) const;
  // The item that the portal reserved for the "MapServer".
  static HRESULT GetMapServerItemId(const JsonObject& publish_options, std::string& item_id);
};

}  // namespace zandrel
