/*
 * Decides how the rows of a table are to be located: without a geocode service URL it proposes
 * coordinates and stops, and with one it gets the service's locales and leaves the choice of
 * address columns to MatchAddressColumns.
 */
#include "itemhandlers/geocoding/address_analysis.h"

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// A null object reads as empty text, so missing parameters take the same road as an empty URL.
std::string TextOf(const JsonObject* json, std::string_view name) { return json ? (*json)[name].Text() : ""; }

}  // namespace

HRESULT AnalyzeAddressLocation(const LocationAnalysisContext& context, const JsonObject* analyze_parameters,
                               const std::optional<PropertySet>& geocode_options, const Fields& fields,
                               bool geocode_fields, bool force_address, LayerInfo& layer, LocationInfo& location) {
  const std::string url = TextOf(analyze_parameters, "geocodeServiceUrl");
  if (url.empty()) {
    static constexpr ServerLogger log("Analyze");
    if (analyze_parameters) log.Warning("Empty geocode service passed in  (analyzeParameters.geocodeServiceUrl).");
    // Nothing to locate the rows by: the client asks the user for the coordinate columns.
    layer.type = "Feature Layer";
    location.locationType = "coordinates";
    return S_OK;
  }

  layer.type = "Table";
  location.locationType = "address";
  location.multiFieldAddress = geocode_fields;
  location.geocodeServiceUrl = url;
  // Checked only on this road, since a table without a service gets by without messages.
  if (!context.messages) return Fail(E_INVALIDARG, "The analysis has no messages.");
  GeocodeServiceProxy proxy;
  if (const HRESULT hr = GeocodeServiceFactory::GetGeocodeServiceProxy(
          context.messages, url, GeocodeServiceOptions::Read(geocode_options), context.federatedServers, proxy);
      FAILED(hr)) {
    static constexpr ServerLogger log("Analyze");
    return context.messages->ReportError(hr, log, Message::kGeocodeServiceUnusable);
  }
  // The URL came from the parameters, so they are present here. A hint left out arrives as empty
  // text, which the matcher takes as not given.
  return MatchAddressColumns(proxy.Locales(), fields, location, TextOf(analyze_parameters, "sourceCountryHint"),
                             TextOf(analyze_parameters, "sourceCountry"), TextOf(analyze_parameters, "sourceLocale"),
                             force_address);
}

}  // namespace zandrel
