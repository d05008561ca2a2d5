#include "itemhandlers/geocoding/tabular_geocoding.h"

#include "itemhandlers/geocoding/address_analysis.h"
#include "itemhandlers/geocoding/geocoding_import.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {
namespace {

// The federated servers of the portal of the server that this process runs in; none outside a server, where there is
// no request whose identity could be sent.
HRESULT ListFederatedServers(std::vector<std::string>& urls) {
  urls.clear();
  if (!GetServerEnvironment()) return S_OK;
  ServerConnectionName name;
  ServerConnection connection;
  RETURN_IF_FAILED(ServerConnectionName::InServer(name));
  RETURN_IF_FAILED(ServerConnection::Open(name, connection));
  return FederatedServersOf(ServerAdmin(connection))(urls);
}

class TabularGeocoding final : public AddressGeocoding {
 public:
  HRESULT AnalyzeAddresses(CsvFileHandlerBase& handler, const JsonObject* analyze_parameters,
                           const std::optional<PropertySet>& geocode_options, const Fields& fields, bool geocode_fields,
                           bool force_address, LayerInfo& layer, LocationInfo& location) override {
    const LocationAnalysisContext context{handler.MessageManager(), ListFederatedServers};
    return AnalyzeAddressLocation(context, analyze_parameters, geocode_options, fields, geocode_fields, force_address,
                                  layer, location);
  }

  HRESULT ImportCsvWithAddresses(CsvFileHandlerBase& handler, const std::optional<PropertySet>& geocode_options,
                                 Table& source, const JsonObject& publish_parameters,
                                 const JsonObject& location_settings, Workspace& target, TablePtr& geocoded,
                                 TablePtr* review, GeocodeCounts& counts) override {
    AddressImportContext context{.messages = handler.MessageManager(),
                                 .minimumScore = handler.MinimumGeocodeScore(),
                                 .federatedServers = ListFederatedServers,
                                 .managedDatabase = [&handler] { return handler.RequireManagedEgdb(); }};
    RETURN_IF_FAILED(handler.GetProposedTableName(publish_parameters, context.outputName));
    context.fieldsValidated = [&](const Fields& source_fields, const Fields& valid_fields) {
      CsvFileHandlerBase::FieldRenameMap renames;
      CsvFileHandlerBase::BuildFieldRenameMap(source_fields, valid_fields, renames);
      // A layer description that cannot take the new names still publishes the data under them.
      IgnoreFailure(handler.UpdatePubParamsWithFcFields(publish_parameters, renames));
      return S_OK;
    };
    // The settings are a handle: a single-line service drops "CountryCode" from the caller's own object.
    JsonObject location = location_settings;
    AddressImportResult result;
    RETURN_IF_FAILED(zandrel::ImportCsvWithAddresses(context, GeocodeServiceOptions::Read(geocode_options), source,
                                                     publish_parameters, location, target, result));
    geocoded = result.featureClass;
    if (review) *review = result.review;
    counts = {result.accepted, result.rejected};
    return S_OK;
  }
};

}  // namespace

std::shared_ptr<AddressGeocoding> MakeAddressGeocoding() { return std::make_shared<TabularGeocoding>(); }

}  // namespace zandrel
