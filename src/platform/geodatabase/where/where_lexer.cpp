#include "platform/geodatabase/where/where_lexer.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {
namespace {

using Kind = WhereToken::Kind;

// Longest first, so that "<=" is not read as "<" and "=".
constexpr std::string_view kSymbols[] = {"<>", "<=", ">=", "!=", "==", "||", "=", "<", ">",
                                         "+",  "-",  "*",  "/",  "%",  "(",  ")", ","};

bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordCharacter(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }
bool IsDigit(unsigned char c) { return std::isdigit(c) != 0; }

// More than a list of 200,000 object IDs takes, and at most some tens of megabytes of tree: a longer clause costs the
// server more than a few seconds to read, write and compile, and is refused before it does.
constexpr size_t kMaxTokens = 1000000;

HRESULT Refuse(std::string_view reason) {
  return Fail(GDB_E_INVALID_SQL, "The where clause cannot be read: {}.", reason);
}

// Digits with at most one point, and an exponent.
size_t NumberLength(std::string_view rest) {
  size_t end = 0;
  bool point = false;
  while (end < rest.size() && (IsDigit(rest[end]) || (rest[end] == '.' && !point))) point |= rest[end++] == '.';
  if (end < rest.size() && (rest[end] == 'e' || rest[end] == 'E')) {
    size_t exponent = end + 1;
    if (exponent < rest.size() && (rest[exponent] == '+' || rest[exponent] == '-')) ++exponent;
    if (exponent < rest.size() && IsDigit(rest[exponent])) {
      end = exponent;
      while (end < rest.size() && IsDigit(rest[end])) ++end;
    }
  }
  return end;
}

// The text between `quote`s at the start of `rest`, and how many characters it takes; npos when it is not closed.
size_t ReadQuoted(std::string_view rest, char quote, std::string& text) {
  text.clear();
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] != quote) {
      text += rest[i];
    } else if (i + 1 < rest.size() && rest[i + 1] == quote) {
      text += quote;
      ++i;
    } else {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

HRESULT LexWhereClause(std::string_view where, std::vector<WhereToken>& tokens) {
  tokens.clear();
  if (where.find('\0') != std::string_view::npos) return Refuse("it holds a null character");
  size_t at = 0;
  while ((at = where.find_first_not_of(" \t\r\n\f\v", at)) != std::string_view::npos) {
    const std::string_view rest = where.substr(at);
    const auto first = static_cast<unsigned char>(rest.front());
    if (rest.starts_with("--") || rest.starts_with("/*")) return Refuse("it holds a comment");
    WhereToken token;
    size_t length = 0;
    if (IsWordStart(first)) {
      length = std::ranges::find_if_not(rest, IsWordCharacter) - rest.begin();
      token = {Kind::kWord, std::string(rest.substr(0, length))};
    } else if (IsDigit(first) || (first == '.' && rest.size() > 1 && IsDigit(rest[1]))) {
      length = NumberLength(rest);
      if (length < rest.size() && IsWordCharacter(rest[length])) return Refuse("a number runs into a word");
      token = {Kind::kNumber, std::string(rest.substr(0, length))};
    } else if (first == '\'' || first == '"') {
      token.kind = first == '\'' ? Kind::kText : Kind::kQuotedName;
      length = ReadQuoted(rest, rest.front(), token.text);
      if (length == std::string_view::npos) return Refuse("a quote is not closed");
    } else {
      const auto* symbol =
          std::ranges::find_if(kSymbols, [&](std::string_view candidate) { return rest.starts_with(candidate); });
      if (symbol == std::end(kSymbols)) return Refuse(fmt::format("it holds '{}'", rest.substr(0, 1)));
      length = symbol->size();
      token = {Kind::kSymbol, std::string(*symbol)};
    }
    if (tokens.size() == kMaxTokens) {
      return Refuse(fmt::format("it holds more than {} names, values and signs", kMaxTokens));
    }
    tokens.push_back(std::move(token));
    at += length;
  }
  tokens.push_back({Kind::kEnd, {}});
  return S_OK;
}

}  // namespace zandrel
