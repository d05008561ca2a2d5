#pragma once

#include <string_view>

#include "handlers/layer_info.h"
#include "handlers/publish_parameters.h"
#include "itemhandlers/geocoding/geocode_service_proxy.h"

namespace zandrel {

// What the analysis of one table needs of the handler that analyses it.
struct LocationAnalysisContext {
  const ServerMsgMgr* messages = nullptr;
  // The portal's federated servers, which alone may get the user's identity.
  FederatedServerLister federatedServers;
};

// The address road of the location analysis of one table (a CSV file or a sheet), for a table without coordinate
// columns or whose analysis asks for addresses: the layer becomes a table whose rows the analyze parameters'
// "geocodeServiceUrl" is to locate, and its columns are matched to the service's address fields by
// "sourceCountryHint", "sourceCountry" and "sourceLocale". Without a service, coordinates are proposed with no fields
// named. A geocode service that cannot be used is reported (message 1551) after the settings already say "address".
HRESULT AnalyzeAddressLocation(const LocationAnalysisContext& context, const JsonObject* analyze_parameters,
                               const std::optional<PropertySet>& geocode_options, const Fields& fields,
                               bool geocode_fields, bool force_address, LayerInfo& layer, LocationInfo& location);

}  // namespace zandrel
