/*
 * Matches addresses against a reference table held in memory, by the words they share. Open finds
 * the table and the column of each address field, from a table path or a locator file, and ends in
 * Load, which turns the rows into text, words and a point. GeocodeAddresses cuts each record into
 * words in the same way and scores it against the loaded addresses, while Describe reports the
 * fields and columns. Both read what Open stored, so Open must succeed first.
 */
#include "server/services/geocode_service.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/locator.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "server/services/published_services.h"
#include "server/state/server_site.h"

namespace zandrel::server {
namespace {

// What each address field is called, and which column names it recognises, in the locales that the service offers.
struct AddressFieldText {
  // Equal to the entry of kAddressFieldNames at the same index; clients send their values under
  // it.
  std::string_view name;
  std::string_view alias;
  std::vector<std::pair<std::string_view, std::string_view>> localized;             // Locale, name.
  // Told to clients for matching their own columns; Open does not search the reference table by
  // these.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> columns;  // Locale, column names.
};

// The order must be that of kAddressFieldNames, since Describe pairs entry i with columns_[i]. The
// views point to string literals, so they outlast the list.
const std::vector<AddressFieldText>& AddressFieldTexts() {
  static const std::vector<AddressFieldText> texts{
      {"Address",
       "Address",
       {{"en", "Address"}, {"de", "Adresse"}, {"fr", "Adresse"}, {"es", "Dirección"}},
       {{"en", {"Address", "Addr", "Street", "Street Address", "Address1"}},
        {"de", {"Adresse", "Strasse", "Straße", "Address"}},
        {"fr", {"Adresse", "Rue", "Address"}},
        {"es", {"Dirección", "Direccion", "Calle", "Address"}}}},
      {"City",
       "City",
       {{"en", "City"}, {"de", "Ort"}, {"fr", "Ville"}, {"es", "Ciudad"}},
       {{"en", {"City", "Town", "Municipality"}},
        {"de", {"Ort", "Stadt", "City"}},
        {"fr", {"Ville", "Commune", "City"}},
        {"es", {"Ciudad", "Municipio", "City"}}}},
      {"Region",
       "Region",
       {{"en", "State or region"}, {"de", "Bundesland"}, {"fr", "Région"}, {"es", "Provincia"}},
       {{"en", {"Region", "State", "Province"}},
        {"de", {"Bundesland", "Land", "Region"}},
        {"fr", {"Région", "Region", "Province"}},
        {"es", {"Provincia", "Región", "Region"}}}},
      {"Postal",
       "Postal",
       {{"en", "ZIP or postal code"}, {"de", "Postleitzahl"}, {"fr", "Code postal"}, {"es", "Código postal"}},
       {{"en", {"Postal", "Postal Code", "Postcode", "zip*"}},
        {"de", {"PLZ", "Postleitzahl", "Postal"}},
        {"fr", {"Code Postal", "CP", "Postal"}},
        {"es", {"Código Postal", "Codigo Postal", "CP", "Postal"}}}},
      {"CountryCode",
       "Country",
       {{"en", "Country"}, {"de", "Land"}, {"fr", "Pays"}, {"es", "País"}},
       {{"en", {"CountryCode", "Country"}},
        {"de", {"Staat", "CountryCode"}},
        {"fr", {"Pays", "CountryCode"}},
        {"es", {"País", "Pais", "CountryCode"}}}},
  };
  return texts;
}

constexpr std::string_view kSingleLineField = "SingleLine";

// The parts of a locator's addresses that stand for each address field here.
std::string_view FieldOfLocatorPart(std::string_view part) {
  static constexpr std::pair<std::string_view, std::string_view> kParts[] = {
      {"Address", "Address"}, {"Street", "Address"},  {"City", "City"},           {"Town", "City"},
      {"Region", "Region"},   {"State", "Region"},    {"Province", "Region"},     {"Postal", "Postal"},
      {"ZIP", "Postal"},      {"Postcode", "Postal"}, {"Country", "CountryCode"}, {"CountryCode", "CountryCode"}};
  for (const auto& [name, field] : kParts) {
    // Case does not matter: "zip" and "Postcode" both give "Postal". An unknown part gives an
    // empty view, which equals none of the address fields and so sets no column in Open.
    if (EqualsNoCase(name, part)) return field;
  }
  return {};
}

// Values of other kinds, such as a geometry, give an empty text, which Load leaves out of the
// address.
std::string CellText(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) return fmt::format("{}", *number);
  return {};
}

int SuggestedBatchSize(const Service& service) {
  // 250 is taken as it is; 0, -5 or a text that does not read as an integer gives
  // kDefaultSuggestedBatchSize.
  const std::optional<int> size = JsonValue(ConfigurationProperty(service, "SuggestedBatchSize")).AsInt();
  return size && *size > 0 ? *size : kDefaultSuggestedBatchSize;
}

}  // namespace

// Load and GeocodeAddresses both use this, which makes their words comparable. "12 Main-St." gives
// "12", "main" and "st". The casts matter: a negative char must not be passed to isalnum or
// tolower.
std::vector<std::string> ReferenceAddresses::Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    // Bytes of UTF-8 sequences belong to words, so that "Straße" stays one.
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is emptied before the next word.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Looks up each reference word among the input's, so word order and surplus input words cost
// nothing. Input "12 main st springfield" against "12 main street springfield" finds 3 of 4 words:
// 3 * 100 / 4 = 75; 2 of 3 would give 66.
int ReferenceAddresses::Score(const std::vector<std::string>& input, const std::vector<std::string>& reference) {
  // Also keeps the division below from a size of 0.
  if (reference.empty()) return 0;
  if (input == reference) return 100;
  const std::set<std::string> given(input.begin(), input.end());
  const auto found = std::ranges::count_if(reference, [&](const std::string& word) { return given.contains(word); });
  return static_cast<int>(found * 100 / static_cast<int64_t>(reference.size()));
}

HRESULT ReferenceAddresses::Open(const FileSystemPath& input_folder, const Service& service) {
  TablePtr table;
  std::vector<std::string> columns(std::size(kAddressFieldNames));
  // A table path wins over a locator when both are set.
  if (const std::string path = ConfigurationProperty(service, "path"); !path.empty()) {
    FileSystemPath table_path;
    RETURN_IF_FAILED(ResolveInputPath(input_folder, path, table_path));
    RETURN_IF_FAILED(Table::Open(table_path, table));
    for (size_t i = 0; i < columns.size(); ++i) {
      if (const int index = table->FindField(kAddressFieldNames[i]); index >= 0) {
        columns[i] = table->GetFields()[index].name;
      }
    }
  } else {
    // A staged locator is searched the same way: its reference table with its address parts as the columns.
    std::string name = ConfigurationProperty(service, "Locator");
    if (name.empty()) return Fail(E_FAIL, "The geocode service names neither a table by 'path' nor a locator.");
    if (!EndsWithNoCase(name, ".loc")) name += ".loc";
    FileSystemPath folder;
    RETURN_IF_FAILED(ResolveInputPath(input_folder, ConfigurationProperty(service, "LocatorWorkspacePath"), folder));
    FileSystemPath file;
    RETURN_IF_FAILED(folder.Descendant(name, file));
    Locator locator;
    RETURN_IF_FAILED(Locator::Read(file, locator));
    WorkspacePtr workspace;
    RETURN_IF_FAILED(
        locator.reference_connection_string.empty()
            ? Workspace::Open(locator.reference_path, workspace, WorkspaceAccess::kReadOnly)
            : Workspace::OpenFromString(locator.reference_connection_string, workspace, WorkspaceAccess::kReadOnly));
    RETURN_IF_FAILED(workspace->OpenTable(locator.reference_table, table));
    for (const auto& [part, column] : locator.address_fields) {
      const std::string_view field = FieldOfLocatorPart(part);
      for (size_t i = 0; i < columns.size(); ++i) {
        // Several parts may stand for one field; the first of them in the locator's list keeps its
        // column. With "Street" and then "Address", the column of "Street" is taken for the field
        // "Address".
        if (field == kAddressFieldNames[i] && columns[i].empty()) columns[i] = column;
      }
    }
    locator_name_ = FileSystemPath(name).BaseName();
  }
  // Checked before Load, which reads a shape from each row.
  if (!table->IsFeatureClass()) return Fail(E_FAIL, "The reference addresses of a geocode service need points.");
  if (std::ranges::all_of(columns, &std::string::empty)) {
    return Fail(E_FAIL, "The reference table '{}' has no column of an address field.", table->Name());
  }
  dataset_ = table->Name();
  return Load(*table, columns);
}

// Reads the table once into memory, so later requests need no access to it. `columns` runs
// parallel to kAddressFieldNames, and the joined text follows that order whatever the order in the
// table.
HRESULT ReferenceAddresses::Load(Table& table, const std::vector<std::string>& columns) {
  std::vector<int> indexes;
  indexes.reserve(columns.size());
  for (const std::string& column : columns) indexes.push_back(column.empty() ? -1 : table.FindField(column));
  const int shape = table.ShapeIndex();
  reference_ = table.GetGeometryDef().spatial_reference;
  columns_ = columns;
  Cursor cursor;
  RETURN_IF_FAILED(table.Search({}, cursor));
  return cursor.ForEach([&](const Row& row) {
    const auto* point = std::get_if<Geometry>(&row[shape]);
    // S_OK moves on to the next row: one without a place is passed over, not an error.
    if (!point || point->IsEmpty()) return S_OK;
    ReferenceAddress address;
    for (const int index : indexes) {
      const std::string text = index < 0 ? std::string() : Trim(CellText(row[index]));
      // Skipped before joining, so no stray commas arise: "12 Main St", an empty city and "8001"
      // give "12 Main St, 8001".
      if (text.empty()) continue;
      address.text += address.text.empty() ? text : ", " + text;
    }
    address.words = Words(address.text);
    // Reduces a line or polygon to the middle of its extent: x from 0 to 10 and y from 4 to 8 give
    // (5, 6). A point stays where it is.
    const Envelope extent = point->Extent();
    address.point = Geometry::FromPoint({(extent.xmin + extent.xmax) / 2, (extent.ymin + extent.ymax) / 2},
                                        point->GetSpatialReference());
    if (!address.words.empty()) addresses_.push_back(std::move(address));
    return S_OK;
  });
}

JsonObject ReferenceAddresses::Describe(const Service& service) const {
  JsonArray fields;
  for (size_t i = 0; i < AddressFieldTexts().size(); ++i) {
    const AddressFieldText& text = AddressFieldTexts()[i];
    JsonObject localized;
    for (const auto& [locale, name] : text.localized) localized.Set(locale, name);
    JsonObject recognized;
    for (const auto& [locale, names] : text.columns) {
      JsonArray list;
      for (const std::string_view name : names) list.Add(name);
      recognized.Set(locale, list);
    }
    JsonObject field{
        {"name", text.name}, {"type", "kelmFieldTypeString"}, {"alias", text.alias},          {"required", false},
        {"length", 100},     {"localizedNames", localized},   {"recognizedNames", recognized}};
    // Absent for a field without a column, though the field itself is still announced.
    if (!columns_[i].empty()) field.Set("field", columns_[i]);
    fields.Add(field);
  }
  const int batch_size = SuggestedBatchSize(service);
  JsonObject description{
      {"currentVersion", kServerVersion},
      {"serviceDescription", service.configuration["description"].Text()},
      {"addressFields", fields},
      {"singleLineAddressField", JsonObject{{"name", kSingleLineField},
                                            {"type", "kelmFieldTypeString"},
                                            {"alias", "Single Line Input"},
                                            {"required", false},
                                            {"length", 200}}},
      {"candidateFields", JsonArray{JsonObject{{"name", "Score"}, {"type", "kelmFieldTypeDouble"}},
                                    JsonObject{{"name", "Match_addr"}, {"type", "kelmFieldTypeString"}}}},
      {"spatialReference", ToJson(reference_)},
      {"locatorProperties", JsonObject{{"SuggestedBatchSize", batch_size}, {"MaxBatchSize", batch_size}}},
      {"referenceData", JsonObject{{"dataset", dataset_}}},
      {"capabilities", "Geocode"}};
  if (!locator_name_.empty()) description.Set("locatorName", locator_name_);
  return description;
}

// Compares each record with all loaded addresses, so the cost grows with records times addresses.
// `response` is written at the end: a missing OBJECTID or a failed projection fails the whole
// batch and leaves it unchanged.
HRESULT ReferenceAddresses::GeocodeAddresses(const JsonObject& addresses, const SpatialReference& out_sr,
                                             JsonObject& response) const {
  const std::optional<JsonArray> records = addresses["records"].AsArray();
  if (!records) return Fail(E_INVALIDARG, "The addresses hold no \"records\".");
  // An unknown `out_sr` means the coordinates of the reference table.
  const SpatialReference target = out_sr.IsUnknown() ? reference_ : out_sr;
  JsonArray locations;
  for (const JsonValue& record : *records) {
    const JsonValue& attributes = record["attributes"];
    const std::optional<int64_t> id = attributes["OBJECTID"].AsInt64();
    if (!id) return Fail(E_INVALIDARG, "A record of the addresses has no OBJECTID.");
    // Single line and separate fields are joined, not chosen between: "12 Main St" with the City
    // "Springfield" becomes "12 Main St, Springfield", so a client may send either or both.
    std::string text = attributes[kSingleLineField].Text();
    for (const std::string_view field : kAddressFieldNames) {
      const JsonValue& value = attributes[field];
      // A postal code may come as a number, which is written out as text; values that are neither
      // text nor number count as empty.
      const std::string part = value.IsString() ? value.Text() : value.IsNumber() ? value.ToString() : "";
      if (!part.empty()) text += text.empty() ? part : ", " + part;
    }
    const std::vector<std::string> words = Words(text);
    const ReferenceAddress* best = nullptr;
    int best_score = 0;
    for (const ReferenceAddress& candidate : addresses_) {
      const int score = Score(words, candidate.words);
      // Strictly greater, so the first of equal matches in load order stays, and a score of 0
      // leaves no match: status "U" and no location.
      if (score > best_score) {
        best = &candidate;
        best_score = score;
      }
    }
    JsonObject location{{"address", best ? best->text : ""}};
    if (best) {
      Geometry point;
      RETURN_IF_FAILED(Project(best->point, target, point));
      const Envelope at = point.Extent();
      location.Set("location", JsonObject{{"x", at.xmin}, {"y", at.ymin}});
    }
    location.Set("score", best_score);
    location.Set("attributes", JsonObject{{"ResultID", *id},
                                          {"Score", best_score},
                                          {"Status", best ? "M" : "U"},
                                          {"Match_addr", best ? best->text : ""}});
    locations.Add(location);
  }
  response = {{"spatialReference", ToJson(target)}, {"locations", locations}};
  return S_OK;
}

}  // namespace zandrel::server
