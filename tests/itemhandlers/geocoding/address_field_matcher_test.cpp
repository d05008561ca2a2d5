/*
 * Checks how a geocoder's JSON description becomes a table of locales, and how a table's columns
 * are then matched to the geocoder's address fields. `BuildLocaleTable` comes first in each test.
 * `FindFieldForColumn` and `MatchLocale` work on one locale of its result, while
 * `MatchAddressColumns` chooses among all of them and writes the outcome into a `LocationInfo`.
 * Everything runs on JSON texts and column names in memory, with no geocoder to ask.
 */
#include "itemhandlers/geocoding/address_field_matcher.h"

#include <gtest/gtest.h>

#include "support/testing.h"

namespace zandrel {
namespace {

Fields Columns(std::initializer_list<const char*> names) {
  Fields fields;
  for (const char* name : names) fields.push_back({name, FieldType::kString});
  return fields;
}

// Parses a description written in the test. A text that does not parse is recorded as a failure,
// but the test goes on with the object as it is.
JsonObject Description(const char* text) {
  JsonObject description;
  EXPECT_EQ(JsonObject::Parse(text, description), S_OK);
  return description;
}

// Locales en-US, fr (no country) and en (the world's), as a service with recognised names describes them.
const char* const kLocalized = R"({"addressFields": [
  {"name": "Address", "alias": "Street", "required": false,
   "recognizedNames": {"en-US": ["Address", "Street"], "fr": ["Adresse"], "en": ["Address"]},
   "localizedNames": {"fr": "Rue"}},
  {"name": "City", "alias": "", "required": false, "recognizedNames": {"en-US": ["City", "Town Name"], "en": ["City"]}},
  {"name": "Postal", "alias": "ZIP", "required": false,
   "recognizedNames": {"en-US": ["zip*", "ZIP Code"], "en": ["Postal"]}},
  {"name": "CountryCode", "alias": "Country", "required": false}]})";

TEST(AddressFieldMatcher, BuildsOneLocaleForEachKeyOfTheRecognisedNames) {
  LocaleTable table;
  ASSERT_EQ(AddressFieldMatcher::BuildLocaleTable(Description(kLocalized), table), S_OK);
  ASSERT_TRUE(table.hasRecognizedNames);
  // The locales stand in the order of the keys: en-US, fr, en. "fr" occurs in one field only and
  // still makes a locale that holds the other fields too.
  ASSERT_EQ(table.locales.size(), 3u);
  const LocaleFields& us = table.locales[0];
  EXPECT_EQ(us.country, "US");
  EXPECT_EQ(us.language, "en");
  ASSERT_EQ(us.fields.size(), 4u);
  // Spaces in recognised names become underscores when the table is built, while a star at the end
  // is kept for matching by prefix.
  EXPECT_EQ(us.fields[2].values, (std::vector<std::string>{"zip*", "ZIP_Code"}));
  // Without recognised names of its own a field knows its name, and without an alias it is called by its name.
  EXPECT_EQ(us.fields[3].values, std::vector<std::string>{"CountryCode"});
  EXPECT_EQ(us.fields[1].displayName, "City");
  const LocaleFields& french = table.locales[1];
  EXPECT_EQ(french.country, "world");
  EXPECT_EQ(french.language, "fr");
  // A localized name goes before the alias, so French says "Rue" and not "Street". City has no
  // French names and falls back to its own name in the next check.
  EXPECT_EQ(french.fields[0].displayName, "Rue");
  EXPECT_EQ(french.fields[1].values, std::vector<std::string>{"City"});
  // Maps each field's name to the name it is displayed by: "Rue" from the localized names, "City"
  // for want of an alias, "ZIP" and "Country" from the aliases.
  EXPECT_EQ(french.ToStandardizedNames().ToString(),
            R"({"Address":"Rue","City":"City","Postal":"ZIP","CountryCode":"Country"})");
}

TEST(AddressFieldMatcher, SplitsLocaleKeysAtTheirFirstDash) {
  const struct {
    const char *key, *language, *country;
  } cases[] = {{"en-US", "en", "US"}, {"fr", "fr", "world"}, {"-x", "-x", "world"}, {"zh-Hant-TW", "zh", "Hant-TW"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    LocaleTable table;
    // Doubled braces come out as single ones; the one plain pair takes the locale key.
    const std::string text =
        fmt::format(R"({{"addressFields": [{{"name": "Address", "recognizedNames": {{"{}": ["a"]}}}}]}})", c.key);
    ASSERT_EQ(AddressFieldMatcher::BuildLocaleTable(Description(text.c_str()), table), S_OK);
    ASSERT_EQ(table.locales.size(), 1u);
    EXPECT_EQ(table.locales[0].language, c.language);
    EXPECT_EQ(table.locales[0].country, c.country);
  }
}

TEST(AddressFieldMatcher, RefusesDescriptionsThatCannotBeUsed) {
  // In order: no fields, an empty list, a field without an alias where no field has recognised
  // names, recognised names given as an array and not by locale, and a field without a name. An
  // alias may be absent once there are recognised names, as the test above shows.
  const char* const cases[] = {
      R"({})",
      R"({"addressFields": []})",
      // Without recognised names every field needs its alias.
      R"({"addressFields": [{"name": "Address", "alias": "Street"}, {"name": "City"}]})",
      R"({"addressFields": [{"name": "Address", "recognizedNames": ["Street"]}]})",
      R"({"addressFields": [{"alias": "Street", "recognizedNames": {"en": ["a"]}}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    LocaleTable table;
    EXPECT_EQ(AddressFieldMatcher::BuildLocaleTable(Description(text), table), E_UNEXPECTED);
  }
}

TEST(AddressFieldMatcher, MatchesColumnsByNameOrPrefixAndGivesEachFieldOneColumn) {
  LocaleTable table;
  ASSERT_EQ(AddressFieldMatcher::BuildLocaleTable(Description(kLocalized), table), S_OK);
  const LocaleFields& us = table.locales[0];
  const struct {
    const char* column;
    const char* field;
  } cases[] = {{"ZIP", "Postal"},     {"Zip_Code", "Postal"}, {"zipcode", "Postal"}, {"zip_code", "Postal"},
               {"town_name", "City"}, {"Town Name", nullptr}, {"STREET", "Address"}, {"Streets", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const AddressFieldNames* field = AddressFieldMatcher::FindFieldForColumn(us, c.column);
    // Null on either side becomes an empty string, so a column without a field compares equal to a
    // case that expects none.
    EXPECT_EQ(field ? field->type : "", c.field ? c.field : "");
  }
  // The second street column finds its field taken and stays unmatched.
  const std::optional<AddressMatchCandidate> candidate =
      AddressFieldMatcher::MatchLocale(us, Columns({"Street", "Address", "Town_Name", "Notes"}), false);
  ASSERT_TRUE(candidate);
  // Each pair holds the column first and the address field second, in the order of the columns.
  EXPECT_EQ(candidate->matches,
            (std::vector<std::pair<std::string, std::string>>{{"Street", "Address"}, {"Town_Name", "City"}}));
  // With no column matched there is no candidate at all, not one with an empty list.
  EXPECT_FALSE(AddressFieldMatcher::MatchLocale(us, Columns({"Notes"}), false));
}

TEST(AddressFieldMatcher, WithoutRecognisedNamesEachFieldKnowsOnlyItsOwnName) {
  LocaleTable table;
  ASSERT_EQ(
      AddressFieldMatcher::BuildLocaleTable(Description(R"({"addressFields": [{"name": "Address", "alias": "Street"},
                                                  {"name": "City", "alias": "Town"}]})"),
                                            table),
      S_OK);
  LocationInfo location;
  // "CITY" fits the name City and keeps the table's own spelling in the result. "Street" is only
  // the alias of Address, and an alias is for display, so it matches nothing. There are no locales
  // to choose from, which leaves the country empty and not "world".
  ASSERT_EQ(MatchAddressColumns(table, Columns({"CITY", "Street"}), location, "", "", "", false), S_OK);
  EXPECT_EQ(location.locationType, "address");
  EXPECT_EQ(location.addressFields->ToString(), R"({"City":"CITY"})");
  EXPECT_EQ(location.sourceCountry, "");
  // Without recognised names the answer is "address" even when no column fits, with an empty set
  // of matches and without being forced.
  LocationInfo nothing;
  ASSERT_EQ(MatchAddressColumns(table, Columns({"Notes"}), nothing, "", "", "", false), S_OK);
  EXPECT_EQ(nothing.locationType, "address");
  EXPECT_TRUE(nothing.addressFields->IsEmpty());
}

TEST(AddressFieldMatcher, ChoosesTheLocaleFromCountryHintAndLanguage) {
  // US and CA match three columns each; the world's English locale matches as many as its row says.
  const auto service = [](const char* world_names) {
    // An empty list is not the same as a missing locale. With "en": [] the field City knows no
    // name in that locale, and the column "City" does not match there; without the key it would
    // fall back to its own name. The text made by `format` is a temporary, which lives until
    // `Description` has returned.
    return Description(fmt::format(R"({{"addressFields": [
      {{"name": "Address", "alias": "Address", "recognizedNames": {{"en-US": ["Address"], "en-CA": ["Address"],
                                                                 "en": [{0}], "fr-FR": ["Adresse"]}}}},
      {{"name": "City", "alias": "City", "recognizedNames": {{"en-US": ["City"], "en-CA": ["City"], "en": [],
                                                           "fr-FR": ["Ville"]}}}},
      {{"name": "Region", "alias": "Region", "recognizedNames": {{"en-US": ["State"], "en-CA": ["State"], "en": [],
                                                               "fr-FR": []}}}}]}})",
                                   world_names)
                           .c_str());
  };
  const Fields columns = Columns({"Address", "City", "State"});
  // US and CA both match Address, City and State, three each. With no country or hint to decide,
  // the world's locale is taken though it matches one column, and if it matches none the result is
  // "none", or an empty "address" when forced. A country or a hint breaks the tie and brings all
  // three matches. FR knows just "Adresse" and "Ville", so choosing it finds nothing, and no other
  // country's locale steps in.
  const struct {
    const char* name;
    const char* world_names;
    const char *hint, *country, *locale;
    bool force;
    HRESULT hr;
    const char *type, *source_country, *address_fields;
  } cases[] = {
      {"a tie goes to the world's match", R"("Address")", "", "", "en-GB", false, S_OK, "address", "world",
       R"({"Address":"Address"})"},
      {"a tie without a world's match", R"("Street")", "", "", "", false, S_OK, "none", "world", nullptr},
      {"forced, the same writes address", R"("Street")", "", "", "", true, S_OK, "address", "world", "{}"},
      {"the country's best", R"("Address")", "", "CA", "", false, S_OK, "address", "CA",
       R"({"Address":"Address","City":"City","Region":"State"})"},
      {"a country whose locales match nothing", R"("Address")", "", "FR", "fr", false, S_OK, "none", "FR", nullptr},
      {"the hint", R"("Address")", "US", "", "", false, S_OK, "address", "US",
       R"({"Address":"Address","City":"City","Region":"State"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocaleTable table;
    ASSERT_EQ(AddressFieldMatcher::BuildLocaleTable(service(c.world_names), table), S_OK);
    LocationInfo location;
    ASSERT_EQ(MatchAddressColumns(table, columns, location, c.hint, c.country, c.locale, c.force), c.hr);
    EXPECT_EQ(location.locationType, c.type);
    EXPECT_EQ(location.sourceCountry, c.source_country);
    // A null in the table means that the case says nothing about the address fields.
    if (c.address_fields) {
      ASSERT_TRUE(location.addressFields);
      EXPECT_EQ(location.addressFields->ToString(), c.address_fields);
    }
    // The standardized names are set in all cases, also where the location type is "none".
    EXPECT_TRUE(location.standardizedFieldNames);
  }
}

TEST(AddressFieldMatcher, FailsWhenNoLocaleQualifiesAndLeavesTheSettings) {
  LocaleTable table;
  ASSERT_EQ(
      AddressFieldMatcher::BuildLocaleTable(
          Description(R"({"addressFields": [{"name": "Address", "recognizedNames": {"de-DE": ["Strasse"]}}]})"), table),
      S_OK);
  LocationInfo location;
  // Set to a value that matching does not write itself, so that an untouched setting can be told
  // from a changed one after the failure. The single locale knows "Strasse" and the column is
  // "Notes", so nothing matches.
  location.locationType = "coordinates";
  EXPECT_EQ(MatchAddressColumns(table, Columns({"Notes"}), location, "", "", "", false), E_UNEXPECTED);
  EXPECT_EQ(location.locationType, "coordinates");
}

}  // namespace
}  // namespace zandrel
