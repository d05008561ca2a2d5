/*
 * Matches a table's columns to the address fields of a geocode service and records the outcome in
 * the location settings. The service's description first becomes a JSON list of locales, which is
 * read into a LocaleTable. MatchAddressColumns then tries the columns against the locales and
 * prefers the one with the most matched fields, guided by the caller's country, hint and language.
 * Candidates point into the table, and the chosen one is itself a pointer into a vector, so both
 * must stay alive and unchanged until the settings are written. Locale order matters, because Best
 * keeps the first of equals.
 */
#include "itemhandlers/geocoding/address_field_matcher.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Serves as the country of a locale key that names none, and as the country that the fallback
// lookups search for.
constexpr std::string_view kWorld = "world";
constexpr std::string_view kEnglish = "en";

HRESULT Unusable(std::string_view why) {
  return Fail(E_UNEXPECTED, "The geocode service's description cannot be used: {}.", why);
}

// The part before the first "-" when that is not the first character, else the whole.
std::string LanguageOf(std::string_view locale) {
  // "en-US" gives "en", "fr" stays "fr", and "-US" stays whole because its dash is at position 0.
  const size_t dash = locale.find('-');
  return std::string(dash != std::string_view::npos && dash >= 1 ? locale.substr(0, dash) : locale);
}

// The description's fields when there are no per-locale names: one locale whose fields recognise their own names.
HRESULT BuildSingleLocale(const JsonArray& address_fields, JsonArray& locales) {
  JsonArray fields;
  for (const JsonValue& element : address_fields) {
    const std::string name = element["name"].Text();
    const std::string alias = element["alias"].Text();
    if (!element.AsObject() || name.empty()) return Unusable("an address field has no name");
    // The alias is the only source of the display name here, so it is required; BuildLocale can
    // fall back on the field's name.
    if (alias.empty()) return Unusable(fmt::format("the address field {} has no alias", name));
    fields.Add(JsonObject{{"type", name}, {"displayName", alias}, {"values", JsonArray{name}}});
  }
  locales.Add(JsonObject{{"country", ""}, {"language", ""}, {"fields", fields}});
  return S_OK;
}

// Builds the locale of one key: "en-US" gives the language "en" and the country "US", while "fr"
// and "fr-" both give "fr" and "world". Each address field is listed, even one that has no names
// under this key.
HRESULT BuildLocale(const JsonArray& address_fields, const std::string& key, JsonObject& locale) {
  const size_t dash = key.find('-');
  const bool split = dash != std::string::npos && dash >= 1;
  std::string country = split ? key.substr(dash + 1) : std::string();
  if (country.empty()) country = kWorld;
  JsonArray fields;
  for (const JsonValue& element : address_fields) {
    const std::string name = element["name"].Text();
    if (!element.AsObject() || name.empty()) return Unusable("an address field has no name");
    std::string alias = element["alias"].Text();
    if (alias.empty()) alias = name;
    // The display name falls back from the key's localized name to the alias and then to the
    // field's name, so it is never empty, which ReadJson insists on.
    std::string display_name = element["localizedNames"][key].Text();
    if (display_name.empty()) display_name = alias;
    // The field's own name is recognised only while the key has no list. A list replaces it, and
    // an empty list leaves the field with nothing to match.
    JsonArray values{name};
    if (const JsonValue* recognized = element.Members().Find("recognizedNames")) {
      if (!recognized->AsObject()) return Unusable(fmt::format("the recognised names of {} are no object", name));
      if (const std::optional<JsonArray> names = (*recognized)[key].AsArray()) values = *names;
    }
    fields.Add(JsonObject{{"type", name}, {"displayName", display_name}, {"values", values}});
  }
  locale = {{"country", country}, {"language", split ? key.substr(0, dash) : key}, {"fields", fields}};
  return S_OK;
}

// The keys are gathered over all fields first, because a later field may know a locale that the
// earlier ones lack. With "en-US" and "fr" on one field and "fr" and "de" on the next, the locales
// are en-US, fr and de.
HRESULT BuildLocalesFromRecognizedNames(const JsonArray& address_fields, JsonArray& locales) {
  std::vector<std::string> keys;  // Each once, in the order first seen.
  for (const JsonValue& element : address_fields) {
    const JsonValue* recognized = element.Members().Find("recognizedNames");
    if (!recognized) continue;
    if (!recognized->AsObject()) return Unusable("recognised names that are no object");
    for (const JsonMember& member : recognized->Members()) {
      if (member.name.empty()) return Unusable("a locale without a name");
      if (std::ranges::find(keys, member.name) == keys.end()) keys.push_back(member.name);
    }
  }
  for (const std::string& key : keys) {
    JsonObject locale;
    RETURN_IF_FAILED(BuildLocale(address_fields, key, locale));
    locales.Add(locale);
  }
  return S_OK;
}

// Only a larger count replaces the best so far, so counts of 3, 5 and 5 yield the second
// candidate. The result is null for an empty vector and otherwise points into it.
const AddressMatchCandidate* Best(const std::vector<AddressMatchCandidate>& candidates) {
  const AddressMatchCandidate* best = nullptr;
  for (const AddressMatchCandidate& candidate : candidates) {
    if (!best || candidate.matches.size() > best->matches.size()) best = &candidate;
  }
  return best;
}

// An empty language accepts any language of the country; a caller that wants a definite one has to
// fill it in first.
const LocaleFields* FirstLocale(const LocaleTable& table, std::string_view country, std::string_view language) {
  for (const LocaleFields& locale : table.locales) {
    if (EqualsNoCase(locale.country, country) && (language.empty() || EqualsNoCase(locale.language, language))) {
      return &locale;
    }
  }
  return nullptr;
}

const LocaleFields* FirstWorldLocale(const LocaleTable& table, std::string_view language) {
  const LocaleFields* found = FirstLocale(table, kWorld, language);
  return found ? found : FirstLocale(table, kWorld, kEnglish);
}

void ApplyAddressMatch(const AddressMatchCandidate& candidate, LocationInfo& location) {
  JsonObject address_fields;
  // Matches are held as column and type, while the settings map the type to the column: the pair
  // ("Zip", "Postal") is stored as "Postal" with the value "Zip".
  for (const auto& [column, type] : candidate.matches) address_fields.Set(type, column);
  location.addressFields = address_fields;
  location.locationType = "address";
  location.sourceCountry = candidate.country;
  location.sourceLocale = candidate.language;
  location.standardizedFieldNames = candidate.locale->ToStandardizedNames();
}

// The locale and its field names are recorded although no column matched. A forced address gets an
// empty field map; otherwise the type becomes "none" and addressFields is left as it was.
void ApplyLocaleWithoutMatch(const LocaleFields& locale, LocationInfo& location, bool force_address) {
  if (force_address) {
    location.locationType = "address";
    location.addressFields = JsonObject();
  } else {
    location.locationType = "none";
  }
  location.sourceCountry = locale.country;
  location.sourceLocale = locale.language;
  location.standardizedFieldNames = locale.ToStandardizedNames();
}

HRESULT NoLocale() { return Fail(E_UNEXPECTED, "No locale of the geocode service suits the table."); }

// Takes the result of a lookup as it is, so a null locale turns into an error here and not at each
// call.
HRESULT ApplyLocale(const LocaleFields* locale, LocationInfo& location, bool force_address) {
  if (!locale) return NoLocale();
  ApplyLocaleWithoutMatch(*locale, location, force_address);
  return S_OK;
}

}  // namespace

// Appends to the fields, so it expects a new object, and a failure leaves that object partly
// filled.
HRESULT LocaleFields::ReadJson(const JsonObject& json) {
  country = json["country"].Text();
  language = json["language"].Text();
  const std::optional<JsonArray> list = json["fields"].AsArray();
  if (!list) return Fail(E_FAIL, "A locale of the geocode service has no fields.");
  for (const JsonValue& element : *list) {
    AddressFieldNames field;
    field.type = element["type"].Text();
    if (!element.AsObject() || field.type.empty()) return Fail(E_FAIL, "An address field of a locale has no type.");
    const std::optional<JsonArray> values = element["values"].AsArray();
    if (!values) return Fail(E_FAIL, "The address field {} recognises no names.", field.type);
    for (const JsonValue& value : *values) {
      // Spaces become underscores, so "Postal Code" recognises the column "Postal_Code". Empty
      // names have to be dropped, because FindFieldForColumn would take one for a prefix of no
      // characters, which fits any column.
      if (value.IsString() && !value.Text().empty()) field.values.push_back(ReplaceAll(value.Text(), " ", "_"));
    }
    field.displayName = element["displayName"].Text();
    if (field.displayName.empty()) return Fail(E_FAIL, "The address field {} has no display name.", field.type);
    fields.push_back(std::move(field));
  }
  return S_OK;
}

JsonObject LocaleFields::ToStandardizedNames() const {
  JsonObject names;
  for (const AddressFieldNames& field : fields) names.Set(field.type, field.displayName);
  return names;
}

namespace AddressFieldMatcher {

HRESULT BuildLocaleJson(const JsonObject& service_description, JsonArray& locales, bool& has_recognized_names) {
  const std::optional<JsonArray> address_fields = service_description["addressFields"].AsArray();
  if (!address_fields || address_fields->IsEmpty()) return Unusable("it lists no address fields");
  // The first field alone decides for the whole description. Later fields without recognised names
  // are then passed over when keys are gathered.
  has_recognized_names = (*address_fields)[0].Members().Has("recognizedNames");
  locales = JsonArray();
  return has_recognized_names ? BuildLocalesFromRecognizedNames(*address_fields, locales)
                              : BuildSingleLocale(*address_fields, locales);
}

HRESULT ReadLocaleTable(const JsonArray& locales, LocaleTable& table) {
  for (const JsonValue& element : locales) {
    if (!element.AsObject()) return Fail(E_FAIL, "A locale of the geocode service is missing.");
    LocaleFields locale;
    RETURN_IF_FAILED(locale.ReadJson(element.Members()));
    table.locales.push_back(std::move(locale));
  }
  return S_OK;
}

// The flag and the locales have to come from the same description, as MatchAddressColumns chooses
// its road by the flag.
HRESULT BuildLocaleTable(const JsonObject& service_description, LocaleTable& table) {
  JsonArray locales;
  RETURN_IF_FAILED(BuildLocaleJson(service_description, locales, table.hasRecognizedNames));
  return ReadLocaleTable(locales, table);
}

const AddressFieldNames* FindFieldForColumn(const LocaleFields& locale, std::string_view column) {
  for (const AddressFieldNames& field : locale.fields) {
    for (const std::string& value : field.values) {
      // A name whose first "*" is its last character is a prefix: "Addr*" has it at 4 of 5
      // characters and fits "Address1". In "A*dr" it is at 1, so the name is compared as it
      // stands, without regard to case.
      const bool prefix = value.find('*') == value.size() - 1;
      if (prefix ? StartsWithNoCase(column, std::string_view(value).substr(0, value.size() - 1))
                 : EqualsNoCase(column, value)) {
        return &field;
      }
    }
  }
  return nullptr;
}

std::optional<AddressMatchCandidate> MatchLocale(const LocaleFields& locale, const Fields& fields, bool keep_empty) {
  AddressMatchCandidate candidate{locale.country, locale.language, &locale, {}};
  for (const Field& column : fields) {
    const AddressFieldNames* field = FindFieldForColumn(locale, column.name);
    if (!field) continue;
    // The first column to claim a type keeps it. If "Addr" and "Address" both lead to the same
    // field, only "Addr" is recorded, and "Address" is not tried on later fields.
    const bool taken = std::ranges::any_of(candidate.matches,
                                           [&](const auto& match) { return EqualsNoCase(match.second, field->type); });
    if (!taken) candidate.matches.emplace_back(column.name, field->type);
  }
  if (candidate.matches.empty() && !keep_empty) return std::nullopt;
  return candidate;
}

// A null country means no restriction. Candidates keep the order of the table, on which Best
// relies for ties.
std::vector<AddressMatchCandidate> FindCandidates(const LocaleTable& table, const std::string* country,
                                                  const Fields& fields, bool keep_empty) {
  std::vector<AddressMatchCandidate> candidates;
  for (const LocaleFields& locale : table.locales) {
    if (country && !EqualsNoCase(locale.country, *country)) continue;
    if (std::optional<AddressMatchCandidate> candidate = MatchLocale(locale, fields, keep_empty)) {
      candidates.push_back(std::move(*candidate));
    }
  }
  return candidates;
}

}  // namespace AddressFieldMatcher

HRESULT MatchAddressColumns(const LocaleTable& table, const Fields& fields, LocationInfo& location,
                            std::string_view source_country_hint, std::string_view source_country,
                            std::string_view source_locale, bool force_address) {
  using AddressFieldMatcher::FindCandidates;
  if (!table.hasRecognizedNames) {
    // Empty candidates are kept, so this road always says "address", even when no column matched.
    // The country, hint, language and force_address play no part in it.
    const std::vector<AddressMatchCandidate> all = FindCandidates(table, nullptr, fields, true);
    const AddressMatchCandidate* best = Best(all);
    if (!best) return NoLocale();
    ApplyAddressMatch(*best, location);
    return S_OK;
  }
  std::string language = LanguageOf(source_locale);

  if (!source_country.empty()) {
    const std::string country(source_country);
    // A given country is binding: matches in other countries are not considered, even if they
    // would cover more columns.
    const std::vector<AddressMatchCandidate> of_country = FindCandidates(table, &country, fields, false);
    if (const AddressMatchCandidate* best = Best(of_country)) {
      ApplyAddressMatch(*best, location);
      return S_OK;
    }
    // An empty language would make FirstLocale accept any, so that lookup is skipped and English
    // in the same country comes next, then English of the world.
    const LocaleFields* locale = language.empty() ? nullptr : FirstLocale(table, country, language);
    if (!locale) locale = FirstLocale(table, country, kEnglish);
    if (!locale) locale = FirstLocale(table, kWorld, kEnglish);
    return ApplyLocale(locale, location, force_address);
  }

  if (!source_country_hint.empty()) {
    const std::string hint(source_country_hint);
    std::vector<AddressMatchCandidate> candidates = FindCandidates(table, &hint, fields, false);
    // Unlike a given country, the hint is only a preference: when none of its locales match, all
    // locales are tried.
    if (candidates.empty()) candidates = FindCandidates(table, nullptr, fields, false);
    if (const AddressMatchCandidate* best = Best(candidates)) {
      ApplyAddressMatch(*best, location);
      return S_OK;
    }
    // Filled in so that the lookup does not settle for a world locale in just any language.
    if (language.empty()) language = kEnglish;
    return ApplyLocale(FirstWorldLocale(table, language), location, force_address);
  }

  const std::vector<AddressMatchCandidate> candidates = FindCandidates(table, nullptr, fields, false);
  const AddressMatchCandidate* best = Best(candidates);
  if (!best) return ApplyLocale(FirstLocale(table, kWorld, kEnglish), location, force_address);
  // Counts the candidates as good as the best, itself included. Match counts of 4, 3 and 2 give 1
  // and the best is taken; 4, 4 and 2 give 2 and the tie has to be settled.
  const size_t tied = std::ranges::count_if(
      candidates, [&](const AddressMatchCandidate& c) { return c.matches.size() == best->matches.size(); });
  if (tied == 1) {
    ApplyAddressMatch(*best, location);
    return S_OK;
  }
  // Several locales fit equally well: the world's own locale in the caller's language settles it.
  if (language.empty()) language = kEnglish;
  // All candidates are searched, not only the tied ones, so a world locale with 2 matches is taken
  // over two countries with 4 each.
  for (const AddressMatchCandidate& candidate : candidates) {
    if (EqualsNoCase(candidate.country, kWorld) && EqualsNoCase(candidate.language, language)) {
      ApplyAddressMatch(candidate, location);
      return S_OK;
    }
  }
  // Without such a candidate no matched columns are recorded; only the world's locale and its
  // field names go into the settings.
  return ApplyLocale(FirstWorldLocale(table, language), location, force_address);
}

}  // namespace zandrel
