#pragma once

#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/table.h"
#include "server/services/service.h"

// A small locator: a table of reference addresses with their points, which a geocode service searches.
namespace zandrel::server {

// The address fields of every geocode service here, in this order.
inline constexpr std::string_view kAddressFieldNames[] = {"Address", "City", "Region", "Postal", "CountryCode"};
inline constexpr int kDefaultSuggestedBatchSize = 1000;

// One reference address: its words and its place.
struct ReferenceAddress {
  std::string text;                // The address fields' values, joined.
  std::vector<std::string> words;  // Normalised: lower case, letters and digits only.
  Geometry point;
};

class ReferenceAddresses {
 public:
  // The table that the property "path" names ("<workspace>/<table>", or a file of one table), whose columns are named
  // like the address fields in any case; or else the reference table of the locator (".loc") that "Locator" names in
  // "LocatorWorkspacePath", whose address parts say which column holds which field.
  HRESULT Open(const FileSystemPath& input_folder, const Service& service);

  // The service's description: its address fields with the names that they recognise and their names in a few
  // locales, the single-line field, and "locatorProperties"."SuggestedBatchSize" (the property of that name).
  JsonObject Describe(const Service& service) const;

  // Answers each record of {"records": [{"attributes": {"OBJECTID", <field>: <value>, ...}}]} with its best match:
  // "ResultID" its OBJECTID, "Score" from 0 to 100, and above 0 a "location" in `out_sr`.
  HRESULT GeocodeAddresses(const JsonObject& addresses, const SpatialReference& out_sr, JsonObject& response) const;

  // The words of an address, normalised.
  static std::vector<std::string> Words(std::string_view text);
  // 100 when the words are the same, else the share of the reference's words that the input has, rounded down.
  static int Score(const std::vector<std::string>& input, const std::vector<std::string>& reference);

 private:
  HRESULT Load(Table& table, const std::vector<std::string>& columns);

  std::string locator_name_;
  std::string dataset_;
  std::vector<std::string> columns_;  // For each address field, its column; empty when the table has none.
  SpatialReference reference_;
  std::vector<ReferenceAddress> addresses_;
};

}  // namespace zandrel::server
