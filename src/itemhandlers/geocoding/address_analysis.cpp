#include "itemhandlers/geocoding/address_analysis.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr ServerLogger kAnalyzeLog("Analyze");

struct Coordinates {
  std::string latitude;
  std::string longitude;
  std::string gridReference;  // The column whose "_X" and "_Y" columns were found.
};

// A column whose name the handler knows as a latitude, and one as a longitude.
bool FindLatLongColumns(const LocationAnalysisContext& context, const Fields& fields, Coordinates& found) {
  for (const Field& field : fields) {
    const int code = context.columnCode ? context.columnCode(ToLower(field.name)) : 0;
    if (code == kLatitudeColumnCode && found.latitude.empty()) found.latitude = field.name;
    if (code == kLongitudeColumnCode && found.longitude.empty()) found.longitude = field.name;
  }
  return !found.latitude.empty() && !found.longitude.empty();
}

// "<name>_X" and "<name>_Y" double columns beside a column "<name>": what the text reader makes of grid references.
bool FindXYSuffixColumns(const Fields& fields, Coordinates& found) {
  const Field* x = nullptr;
  const Field* y = nullptr;
  for (const Field& field : fields) {
    if (field.type != FieldType::kDouble) continue;
    if (!x && EndsWithNoCase(field.name, "_X")) x = &field;
    if (!y && EndsWithNoCase(field.name, "_Y")) y = &field;
  }
  if (!x || !y || x->name.size() != y->name.size()) return false;
  const std::string_view prefix = std::string_view(x->name).substr(0, x->name.size() - 2);
  if (!EqualsNoCase(prefix, std::string_view(y->name).substr(0, y->name.size() - 2))) return false;
  for (const Field& field : fields) {
    if (EqualsNoCase(field.name, prefix)) {
      found = {y->name, x->name, field.name};
      return true;
    }
  }
  return false;
}

std::string TextOf(const JsonObject* json, std::string_view name) { return json ? (*json)[name].Text() : ""; }

}  // namespace

HRESULT AnalyzeLocation(const LocationAnalysisContext& context, const JsonObject* analyze_parameters,
                        const std::optional<PropertySet>& geocode_options, const Fields& fields, bool geocode_fields,
                        bool force_address, LayerInfo& layer, LocationInfo& location) {
  Coordinates coordinates;
  const bool found = FindLatLongColumns(context, fields, coordinates) || FindXYSuffixColumns(fields, coordinates);
  if (found && !force_address) {
    layer.type = "Feature Layer";
    location.locationType = "coordinates";
    location.latitudeFieldName = coordinates.latitude;
    location.longitudeFieldName = coordinates.longitude;
    if (!coordinates.gridReference.empty()) {
      location.coordinateFieldName = coordinates.gridReference;
      // Matching case: a column "usng" is taken for MGRS.
      location.coordinateFieldType = coordinates.gridReference.find("USNG") != std::string::npos ? "USNG" : "MGRS";
    }
    return S_OK;
  }

  const std::string country_hint = TextOf(analyze_parameters, "sourceCountryHint");
  const std::string country = TextOf(analyze_parameters, "sourceCountry");
  const std::string locale = TextOf(analyze_parameters, "sourceLocale");
  const std::string url = TextOf(analyze_parameters, "geocodeServiceUrl");
  if (analyze_parameters && url.empty()) {
    kAnalyzeLog.Warning("Empty geocode service passed in  (analyzeParameters.geocodeServiceUrl).");
  }
  if (url.empty()) {
    // Nothing to locate the rows by yet: the client asks the user for coordinates.
    layer.type = "Feature Layer";
    location.locationType = "coordinates";
    return S_OK;
  }

  layer.type = "Table";
  location.locationType = "address";
  location.multiFieldAddress = geocode_fields;
  location.geocodeServiceUrl = url;
  if (!context.messages) return Fail(E_INVALIDARG, "The analysis has no messages.");
  GeocodeServiceProxy proxy;
  if (const HRESULT hr = GeocodeServiceFactory::GetGeocodeServiceProxy(
          context.messages, url, GeocodeServiceOptions::Read(geocode_options), context.federatedServers, proxy);
      FAILED(hr)) {
    return context.messages->ReportError(hr, ServerLogger("Analyze"), Message::kGeocodeServiceUnusable);
  }
  return MatchAddressColumns(proxy.Locales(), fields, location, country_hint, country, locale, force_address);
}

}  // namespace zandrel
