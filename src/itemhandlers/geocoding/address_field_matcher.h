#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/publish_parameters.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/field.h"

namespace zandrel {

// One address field of a geocode service as one locale names it.
struct AddressFieldNames {
  std::string type;         // The service's name of the field.
  std::string displayName;  // Never empty.
  // The column names that the field recognises, blanks written as "_". One whose only "*" ends it is a prefix.
  std::vector<std::string> values;
};

// The address fields of one locale of a geocode service.
struct LocaleFields {
  // Empty in the one locale of a service without recognised names; otherwise the country of the locale's key, or
  // "world" when the key names none.
  std::string country;
  std::string language;
  std::vector<AddressFieldNames> fields;  // In the order of the service's "addressFields".

  // One element of the locale document. A failure leaves the fields read so far.
  HRESULT ReadJson(const JsonObject& json);
  // {field type: display name}, in field order.
  JsonObject ToStandardizedNames() const;
};

// What a geocode service's description says of its address fields, in every locale that it knows.
struct LocaleTable {
  std::vector<LocaleFields> locales;
  // Whether the service names, per locale, the columns that each field recognises.
  bool hasRecognizedNames = false;
};

// The columns of one table matched against one locale.
struct AddressMatchCandidate {
  std::string country;
  std::string language;
  const LocaleFields* locale = nullptr;                      // In the table that it was made from.
  std::vector<std::pair<std::string, std::string>> matches;  // (column name, field type) in column order.
};

// Which columns of a CSV or Excel table feed which address field of a geocode service. Names, countries and languages
// compare without case; the keys of a service's locales ("en-US") compare exactly.
namespace AddressFieldMatcher {

// The locale document of a service description: [{"country", "language", "fields": [{"type", "displayName",
// "values"}]}]. It also tells whether the service has recognised names. E_UNEXPECTED for a description that cannot
// be used.
HRESULT BuildLocaleJson(const JsonObject& service_description, JsonArray& locales, bool& has_recognized_names);
// Appends the locales of the document to the table. A failure leaves the locales read before the one that failed.
HRESULT ReadLocaleTable(const JsonArray& locales, LocaleTable& table);
// Both of the above.
HRESULT BuildLocaleTable(const JsonObject& service_description, LocaleTable& table);

// The first field of the locale that recognises the column; null when none does.
const AddressFieldNames* FindFieldForColumn(const LocaleFields& locale, std::string_view column);
// Each column takes the first field that recognises it, unless an earlier column took that field. Empty with
// `keep_empty` false when nothing matched.
std::optional<AddressMatchCandidate> MatchLocale(const LocaleFields& locale, const Fields& fields, bool keep_empty);
// The candidates of the locales of that country (of all, when `country` is null), in table order.
std::vector<AddressMatchCandidate> FindCandidates(const LocaleTable& table, const std::string* country,
                                                  const Fields& fields, bool keep_empty);

}  // namespace AddressFieldMatcher

// Chooses one locale of the service for the table's columns, from the caller's country, its hint and locale, and
// writes the match into the location settings: "addressFields", "sourceCountry", "sourceLocale",
// "standardizedFieldNames" and the location type. E_UNEXPECTED, with the settings as they were, when no locale
// qualifies.
HRESULT MatchAddressColumns(const LocaleTable& table, const Fields& fields, LocationInfo& location,
                            std::string_view source_country_hint, std::string_view source_country,
                            std::string_view source_locale, bool force_address);

}  // namespace zandrel
