/*
 * Splits SQL text into tokens and uses them to respell date literals, leaving the rest of the text
 * as written. The tokens are views into the source, which must outlive them. Further functions
 * write field values as literals and map field types to declared column types and back.
 */
#include "platform/geodatabase/internal/sql_dialect.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <span>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {
namespace {

using Kind = SqlToken::Kind;

// The first row of a type is the spelling that is written.
constexpr std::pair<FieldType, std::string_view> kSqliteTypes[] = {
    {FieldType::kSmallInteger, "SMALLINT"}, {FieldType::kSmallInteger, "TINYINT"},
    {FieldType::kSmallInteger, "BOOLEAN"},  {FieldType::kInteger, "MEDIUMINT"},
    {FieldType::kBigInteger, "INTEGER"},    {FieldType::kBigInteger, "INT"},
    {FieldType::kSingle, "FLOAT"},          {FieldType::kDouble, "REAL"},
    {FieldType::kDouble, "DOUBLE"},         {FieldType::kDate, "DATETIME"},
    {FieldType::kDateOnly, "DATE"},         {FieldType::kBlob, "BLOB"},
    {FieldType::kRaster, "BLOB"},
};

// Bytes from 0x80 up belong to UTF-8 letters, so a name such as `größe` stays whole. The parameter
// is unsigned because `isalnum` is undefined for negative values.
bool IsWordCharacter(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Needs text that is not empty and does not start with a blank. A comment yields just its two
// opening characters, and what follows is split like other SQL.
SqlToken FirstToken(std::string_view sql) {
  const char first = sql.front();
  if (sql.starts_with("--") || sql.starts_with("/*")) return {Kind::kComment, sql.substr(0, 2)};
  if (IsWordCharacter(first)) return {Kind::kWord, {sql.begin(), std::ranges::find_if_not(sql, IsWordCharacter)}};
  if (first != '\'' && first != '"' && first != '`' && first != '[') return {Kind::kSymbol, sql.substr(0, 1)};

  const char closing = first == '[' ? ']' : first;
  // A doubled quote stands for the quote itself, so the search resumes behind the pair: in
  // `'it''s'` the quotes at 3 and 4 are passed over and the token ends at 6. Brackets know no
  // doubling.
  for (size_t end = sql.find(closing, 1); end != std::string_view::npos; end = sql.find(closing, end + 2)) {
    const bool doubled = first != '[' && end + 1 < sql.size() && sql[end + 1] == closing;
    if (!doubled) return {first == '\'' ? Kind::kText : Kind::kQuotedName, sql.substr(0, end + 1)};
  }
  return {Kind::kUnclosed, sql};
}

struct DateLiteral {
  size_t token_count;
  int64_t milliseconds;
};

// Looks for a literal that starts at the first token: two tokens for `DATE '...'`, four for
// `julianday('...')`, whose text is the third. A text that does not parse as a date is no match
// and stays as written.
std::optional<DateLiteral> MatchDateLiteral(std::span<const SqlToken> tokens) {
  const std::string_view word = tokens[0].text;
  const bool keyword = tokens.size() >= 2 && (EqualsNoCase(word, "TIMESTAMP") || EqualsNoCase(word, "DATE"));
  const bool call = tokens.size() >= 4 && EqualsNoCase(word, "julianday") && tokens[3].text == ")";
  if (!keyword && !call) return std::nullopt;
  const SqlToken& text = tokens[keyword ? 1 : 2];
  if (text.kind != Kind::kText) return std::nullopt;
  const std::optional<int64_t> date = ParseIsoDate(text.text.substr(1, text.text.size() - 2));
  if (!date) return std::nullopt;
  return DateLiteral{keyword ? 2U : 4U, *date};
}

std::string SpellDate(int64_t milliseconds, SqlDialect dialect) {
  const std::string iso = FormatIsoDate(milliseconds);
  if (dialect == SqlDialect::kSqlite) return QuoteText(iso);
  // For OGR, `2024-03-01T12:30:00Z` becomes `2024/03/01 12:30:00`.
  return QuoteText(ReplaceAll(ReplaceAll(Trim(iso, "Z"), "T", " "), "-", "/"));
}

}  // namespace

std::vector<SqlToken> TokenizeSql(std::string_view sql) {
  std::vector<SqlToken> tokens;
  for (size_t start = 0; (start = sql.find_first_not_of(" \t\r\n\f\v", start)) != std::string_view::npos;) {
    tokens.push_back(FirstToken(sql.substr(start)));
    // No token is empty, so each pass moves on and the loop ends.
    start += tokens.back().text.size();
  }
  return tokens;
}

std::string TranslateSql(std::string_view sql, SqlDialect dialect) {
  const std::vector<SqlToken> tokens = TokenizeSql(sql);
  if (tokens.empty()) return {};
  std::string result;
  // Marks how far the source has been copied. Pointers can be subtracted below because the tokens
  // point into `sql` itself.
  const char* copied_to = sql.data();
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::optional<DateLiteral> date = MatchDateLiteral(std::span(tokens).subspan(i));
    if (!date) continue;
    result.append(copied_to, tokens[i].text.data() - copied_to).append(SpellDate(date->milliseconds, dialect));
    // Stops at the literal's last token, since the loop adds one: a `julianday` call at token 3
    // leaves `i` at 6. Copying resumes right behind that token.
    i += date->token_count - 1;
    copied_to = tokens[i].text.data() + tokens[i].text.size();
  }
  return result.append(copied_to, sql.data() + sql.size());
}

// Dates are written in the neutral `TIMESTAMP '...'` form, which `TranslateSql` turns into the
// engine's own. Values other than numbers and text come out as NULL.
std::string SqlLiteral(const Field& field, const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    return field.type == FieldType::kDate ? "TIMESTAMP " + QuoteText(FormatIsoDate(*integer))
                                          : std::to_string(*integer);
  }
  if (const auto* number = std::get_if<double>(&value)) return ValueToUSString(*number);
  if (const auto* text = std::get_if<std::string>(&value)) return QuoteText(*text);
  return "NULL";
}

std::string SqliteColumnType(const Field& field) {
  for (const auto& [type, name] : kSqliteTypes) {
    if (type == field.type) return std::string(name);
  }
  // Types that the table lacks are stored as text. A string field of length 50 gives `TEXT(50)`,
  // one of length 0 plain `TEXT`.
  return field.type == FieldType::kString && field.length > 0 ? fmt::format("TEXT({})", field.length) : "TEXT";
}

Field FieldOfSqliteColumn(std::string name, std::string_view declared_type) {
  const size_t size = declared_type.find('(');
  // Only the part before the parenthesis is compared, and the first match wins, so `BLOB` reads
  // back as `kBlob`, even for a column written for a raster field.
  for (const auto& [type, type_name] : kSqliteTypes) {
    if (EqualsNoCase(type_name, declared_type.substr(0, size))) return {std::move(name), type};
  }
  Field field{std::move(name), FieldType::kString};
  if (size != std::string_view::npos) {
    // `TEXT(50)` gives 50. A length that does not parse becomes 0, which `SqliteColumnType` writes
    // as no length.
    field.length = static_cast<int>(ParseInteger(Trim(declared_type.substr(size), "()")).value_or(0));
  }
  return field;
}

}  // namespace zandrel
