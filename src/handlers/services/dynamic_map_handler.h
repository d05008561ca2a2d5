#pragma once

#include "handlers/services/feature_service_handler.h"

namespace zandrel {

// A dynamic map service ("HostedMapService") or a WFS service ("WFS") over the tables of a hosted feature service:
// staged from a map document of those tables, and published, so that no data is copied.
class FeatureServiceToDynMSHandler : public FeatureServiceHandler {
 public:
  using FeatureServiceHandler::FeatureServiceHandler;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                  JsonObject* publish_options, std::string& results) override;
};

// Re-points the layer and table definitions of a portal's map document at the tables that the admin entries name,
// by the number in their "dataset". A definition that names a table that the entries do not have, or is not of its
// kind, is dropped with a warning; one without a number stays as it is.
HRESULT UpdateCimMapDocumentDefinitions(JsonObject& map_document, const JsonObject& admin_info,
                                        std::string_view workspace_factory, std::string_view connection_string);

}  // namespace zandrel
