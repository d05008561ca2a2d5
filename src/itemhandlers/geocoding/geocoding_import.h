#pragma once

#include <functional>
#include <string>

#include "itemhandlers/geocoding/geocode_service_proxy.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

// The name of the table of rows that a geocoding import could not place.
inline constexpr std::string_view kReviewTableName = "Review";
// The least score of a location that an import accepts.
inline constexpr int kMinimumGeocodeScore = 70;

// What the handler of a tabular item decides for an address import.
struct AddressImportContext {
  const ServerMsgMgr* messages = nullptr;
  int minimumScore = kMinimumGeocodeScore;
  FederatedServerLister federatedServers;
  // Looks up the server's managed geodatabase, without which the import does not start. May be empty.
  std::function<HRESULT()> managedDatabase;
  // The name of the new feature class, which the checker of the output workspace makes valid.
  std::string outputName;
  // Told of the source fields and the valid ones, one for each in the same order, before the feature class is made,
  // so that the handler carries renamed fields into its publish parameters. May be empty.
  std::function<HRESULT(const Fields& source, const Fields& valid)> fieldsValidated;
};

struct AddressImportResult {
  int accepted = 0;
  int rejected = 0;  // Every one of them is a row of the review table.
  TablePtr featureClass;
  TablePtr review;
};

// Sends the address columns of the source's rows to the geocode service in batches of the size that it suggests, and
// writes each row that it places with a score of at least the minimum into a new point feature class in the output
// workspace, in the publish parameters' "targetSR". Every other row, answered badly or not at all, goes into a new
// table "Review" beside it, which replaces one of that name. `location_parameters` hold "geocodeServiceUrl",
// "addressFields" (the service's field name to the column name) and "sourceCountry"; "addressFields" may lose its
// "CountryCode" when the service takes one line. The result is set only when the whole import succeeds.
HRESULT ImportCsvWithAddresses(const AddressImportContext& context, const GeocodeServiceOptions& options, Table& source,
                               const JsonObject& publish_parameters, JsonObject& location_parameters, Workspace& output,
                               AddressImportResult& result);

}  // namespace zandrel
