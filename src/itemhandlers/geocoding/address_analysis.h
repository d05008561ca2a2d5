#pragma once

#include <functional>
#include <string_view>

#include "handlers/layer_info.h"
#include "handlers/publish_parameters.h"
#include "itemhandlers/geocoding/geocode_service_proxy.h"

namespace zandrel {

// The codes of the table of known column names that mark coordinates.
inline constexpr int kLongitudeColumnCode = 2;
inline constexpr int kLatitudeColumnCode = 3;

// What the analysis of one table (a CSV file or a sheet) needs of the handler that analyses it.
struct LocationAnalysisContext {
  const ServerMsgMgr* messages = nullptr;
  // The code of a lower-case column name in the handler's table of known names; 0 for a name that is not there.
  std::function<int(std::string_view lower_case_name)> columnCode;
  // The portal's federated servers, which alone may get the user's identity.
  FederatedServerLister federatedServers;
};

// Decides from the column names alone how the rows of a table get their locations: from latitude and longitude
// columns, from the "_X" and "_Y" columns made of a grid reference column, or from addresses that the analyze
// parameters' "geocodeServiceUrl" locates. Writes the layer's type and the location settings. `force_address` takes
// the address road even where there are coordinates. A geocode service that cannot be used is reported (message
// 1551) after the settings already say "address".
HRESULT AnalyzeLocation(const LocationAnalysisContext& context, const JsonObject* analyze_parameters,
                        const std::optional<PropertySet>& geocode_options, const Fields& fields, bool geocode_fields,
                        bool force_address, LayerInfo& layer, LocationInfo& location);

}  // namespace zandrel
