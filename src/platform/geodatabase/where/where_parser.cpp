/*
 * Turns the text of a where clause into a tree by recursive descent, with one method for each
 * level of precedence. Control runs from Expression (OR) down through And, Not, Predicate, Sum,
 * Product and Unary to Primary; a parenthesis, a call's argument or a cast's value leads back up
 * through Inner. The methods share a position in the token list, which only moves forward, and a
 * count of nesting that bounds the recursion. The first failure ends the parse. The depth of the
 * SQL to be written is checked last, on the finished tree.
 */
#include "platform/geodatabase/where/where_parser.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/where/where_depth.h"
#include "platform/geodatabase/where/where_functions.h"
#include "platform/geodatabase/where/where_lexer.h"

namespace zandrel {
namespace {

using Kind = WhereNode::Kind;
using TokenKind = WhereToken::Kind;

// Deeper nesting than this is no one's where clause, and would only spend the stack.
constexpr int kMaxDepth = 100;

// The longest text that a column of a table holds: PostgreSQL's VARCHAR takes no length beyond it.
constexpr int64_t kMaxTextLength = 10485760;

// Words that no field of a where clause may be named without quotes: those of the grammar, and those that begin or
// join a form of SQL that it does not have, so that such a clause is refused for the word and not for a missing field.
constexpr std::string_view kReserved[] = {
    "AND",    "BETWEEN", "CASE",  "CAST",  "COLLATE", "CREATE", "DELETE", "DROP",  "ELSE",  "END",    "ESCAPE",
    "EXCEPT", "EXISTS",  "FALSE", "FROM",  "GLOB",    "GROUP",  "HAVING", "ILIKE", "IN",    "INSERT", "INTERSECT",
    "IS",     "LIKE",    "LIMIT", "MATCH", "NOT",     "NULL",   "OFFSET", "OR",    "ORDER", "PRAGMA", "REGEXP",
    "SELECT", "THEN",    "TRUE",  "UNION", "UPDATE",  "VALUES", "WHEN",   "WHERE", "WITH",
};

// Predicate turns "==" into "=" and "!=" into "<>", so code that reads the tree meets only six of
// these.
constexpr std::string_view kComparisons[] = {"=", "==", "<>", "!=", "<", "<=", ">", ">="};

// Asked only about words without quotes, so a field named "order" can still be used when it is
// quoted.
bool IsReserved(std::string_view word) {
  return std::ranges::any_of(kReserved, [&](std::string_view reserved) { return EqualsNoCase(word, reserved); });
}

class Parser {
 public:
  // The tokens must end with one of kind kEnd, as `LexWhereClause` leaves them: Peek relies on a
  // last token to stop at.
  explicit Parser(std::vector<WhereToken> tokens) : tokens_(std::move(tokens)) {}

  // Expression stops at the first token that it cannot use and still succeeds. Without the test
  // for the end, "a = 1 b" would pass as "a = 1".
  HRESULT ParseAll(WhereNode& tree) {
    RETURN_IF_FAILED(Expression(tree));
    if (Peek().kind != TokenKind::kEnd) return Unexpected();
    return S_OK;
  }

 private:
  // Looking past the end gives the last token, kEnd, again, so callers can look ahead without
  // checking how many tokens are left.
  const WhereToken& Peek(size_t ahead = 0) const { return tokens_[std::min(at_ + ahead, tokens_.size() - 1)]; }
  bool IsWord(std::string_view word, size_t ahead = 0) const {
    return Peek(ahead).kind == TokenKind::kWord && EqualsNoCase(Peek(ahead).text, word);
  }
  bool IsSymbol(std::string_view symbol) const { return Peek().kind == TokenKind::kSymbol && Peek().text == symbol; }
  // The position moves only on a match, so a failed try leaves the token for the next one.
  bool AcceptWord(std::string_view word) { return IsWord(word) && (++at_, true); }
  bool AcceptSymbol(std::string_view symbol) { return IsSymbol(symbol) && (++at_, true); }

  // Names the token at the current position, so it has to be called before that token is stepped
  // over.
  HRESULT Unexpected() const {
    const WhereToken& token = Peek();
    if (token.kind == TokenKind::kEnd) return Refuse("it ends too soon");
    if (token.kind == TokenKind::kText) return Refuse(fmt::format("it holds '{}' where it cannot", token.text));
    return Refuse(fmt::format("it holds {} where it cannot", Spelling(token)));
  }
  static std::string Spelling(const WhereToken& token) {
    return token.kind == TokenKind::kQuotedName ? fmt::format("\"{}\"", token.text) : fmt::format("'{}'", token.text);
  }
  static HRESULT Refuse(std::string_view reason) {
    return Fail(GDB_E_INVALID_SQL, "The where clause cannot be used: {}.", reason);
  }
  HRESULT Expect(std::string_view symbol) { return AcceptSymbol(symbol) ? S_OK : Unexpected(); }

  // Each call that may recurse holds one of these.
  struct Nesting {
    // The level is counted before TooDeep is asked, so 100 levels pass and the 101st is refused.
    // The destructor gives the level back on every return, early failures included.
    explicit Nesting(int& depth) : depth_(++depth) {}
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool TooDeep() const { return depth_ > kMaxDepth; }
    int& depth_;
  };

  static WhereNode Binary(std::string op, WhereNode left, WhereNode right) {
    WhereNode node{Kind::kBinary, std::move(op)};
    node.children.push_back(std::move(left));
    node.children.push_back(std::move(right));
    return node;
  }

  // The operators of one chain, such as the ORs of a list, each of which that nests counts as a level of nesting
  // until the chain is read.
  struct Levels {
    explicit Levels(int& depth) : depth_(depth) {}
    ~Levels() { depth_ -= count_; }
    Levels(const Levels&) = delete;
    Levels& operator=(const Levels&) = delete;
    int& depth_;
    int count_ = 0;
  };

  // `node` op `right`, where `node` is what the chain has read so far. A run of one operator stays one node of many
  // operands, which every engine reads from the left as the grammar does, so that a long list of ORs is not nested
  // once for each; a change of operator nests.
  HRESULT Chain(std::string op, WhereNode& node, WhereNode right, Levels& levels) const {
    // "a OR b OR c" first makes OR(a, b), then adds c to the same node, which costs one level in
    // all. "a - b + c - d" changes operator each time and costs three. Only the left side is
    // joined this way: in "a - (b - c)" the group stays an operand of its own, since its place
    // changes the value.
    if (node.kind == Kind::kBinary && node.text == op) {
      node.children.push_back(std::move(right));
      return S_OK;
    }
    // Counted together with `depth_` and before the refusal, so that the destructor of Levels
    // takes back exactly what was added.
    ++levels.count_;
    if (++levels.depth_ > kMaxDepth) return Refuse("it is nested too deeply");
    node = Binary(std::move(op), std::move(node), std::move(right));
    return S_OK;
  }

  // An expression inside another, of a parenthesis, a call or a cast, is a level of nesting.
  HRESULT Inner(WhereNode& node) {
    const Nesting nesting(depth_);
    if (nesting.TooDeep()) return Refuse("it is nested too deeply");
    return Expression(node);
  }

  // The operands are read by And, so AND binds tighter: "a OR b AND c" becomes OR(a, AND(b, c)).
  HRESULT Expression(WhereNode& node) {
    RETURN_IF_FAILED(And(node));
    Levels levels(depth_);
    while (AcceptWord("OR")) {
      WhereNode right;
      RETURN_IF_FAILED(And(right));
      RETURN_IF_FAILED(Chain("OR", node, std::move(right), levels));
    }
    return S_OK;
  }

  HRESULT And(WhereNode& node) {
    RETURN_IF_FAILED(Not(node));
    Levels levels(depth_);
    while (AcceptWord("AND")) {
      WhereNode right;
      RETURN_IF_FAILED(Not(right));
      RETURN_IF_FAILED(Chain("AND", node, std::move(right), levels));
    }
    return S_OK;
  }

  // Stands above Predicate, so "NOT a = 1" negates the whole comparison and not the field. Each
  // NOT of a row of them is a level, as each is a recursive call.
  HRESULT Not(WhereNode& node) {
    if (!AcceptWord("NOT")) return Predicate(node);
    const Nesting nesting(depth_);
    if (nesting.TooDeep()) return Refuse("it is nested too deeply");
    node = {Kind::kNot};
    return Not(node.children.emplace_back());
  }

  // Reads at most one comparison or test, so in "a = b = c" the second "=" is left over and
  // refused by the caller. A value with no test after it passes as it is, which is also how a
  // group in parentheses comes through.
  HRESULT Predicate(WhereNode& node) {
    RETURN_IF_FAILED(Sum(node));
    if (Peek().kind == TokenKind::kSymbol && std::ranges::count(kComparisons, Peek().text) > 0) {
      std::string op = Peek().text == "==" ? "=" : Peek().text == "!=" ? "<>" : Peek().text;
      ++at_;
      WhereNode right;
      RETURN_IF_FAILED(Sum(right));
      node = Binary(std::move(op), std::move(node), std::move(right));
      return S_OK;
    }
    if (AcceptWord("IS")) {
      const bool negated = AcceptWord("NOT");
      if (!AcceptWord("NULL")) return Unexpected();
      return Wrap(Kind::kIsNull, negated, node);
    }
    // NOT is stepped over only when the word after it shows that it belongs to this test;
    // otherwise it stays in place and is reported as the unexpected token.
    const bool negated = IsWord("NOT") && (IsWord("LIKE", 1) || IsWord("IN", 1) || IsWord("BETWEEN", 1));
    if (negated) ++at_;
    if (AcceptWord("LIKE")) return Like(negated, node);
    if (AcceptWord("IN")) return In(negated, node);
    if (AcceptWord("BETWEEN")) return Between(negated, node);
    return S_OK;
  }

  // Makes what has been read so far the first child of a new node. The callers add the rest behind
  // it, so the order of children is fixed: value, pattern and escape for LIKE; value, low and high
  // for BETWEEN; value and then the list for IN.
  HRESULT Wrap(Kind kind, bool negated, WhereNode& node) {
    WhereNode wrapped{kind};
    wrapped.negated = negated;
    wrapped.children.push_back(std::move(node));
    node = std::move(wrapped);
    return S_OK;
  }

  HRESULT Like(bool negated, WhereNode& node) {
    RETURN_IF_FAILED(Wrap(Kind::kLike, negated, node));
    RETURN_IF_FAILED(Sum(node.children.emplace_back()));
    if (!AcceptWord("ESCAPE")) return S_OK;
    if (Peek().kind != TokenKind::kText || Peek().text.size() != 1) {
      return Refuse("ESCAPE takes one character in quotes");
    }
    node.children.push_back({Kind::kText, Peek().text});
    ++at_;
    return S_OK;
  }

  HRESULT In(bool negated, WhereNode& node) {
    RETURN_IF_FAILED(Wrap(Kind::kIn, negated, node));
    RETURN_IF_FAILED(Expect("("));
    // A value is read before any comma or parenthesis is looked for, so an empty list "()" is
    // refused.
    do {
      RETURN_IF_FAILED(Literal(node.children.emplace_back()));
    } while (AcceptSymbol(","));
    return Expect(")");
  }

  // The bounds are read by Sum, which never takes an AND. In "a BETWEEN 1 AND 5 AND b = 2" the
  // first AND parts the bounds, and the second is left for And to join the two conditions.
  HRESULT Between(bool negated, WhereNode& node) {
    RETURN_IF_FAILED(Wrap(Kind::kBetween, negated, node));
    RETURN_IF_FAILED(Sum(node.children.emplace_back()));
    if (!AcceptWord("AND")) return Unexpected();
    return Sum(node.children.emplace_back());
  }

  // Of the list of an IN: a value that needs no row.
  HRESULT Literal(WhereNode& node) {
    const bool negative = IsSymbol("-");
    if (negative || IsSymbol("+")) ++at_;
    if (Peek().kind == TokenKind::kNumber) {
      // The sign becomes part of the number's text, so "-5" in a list is one kNumber node, whereas
      // Unary makes a kNegate over 5.
      node = {Kind::kNumber, (negative ? "-" : "") + Peek().text};
      ++at_;
      return S_OK;
    }
    if (negative) return Unexpected();
    if (Peek().kind == TokenKind::kText) {
      node = {Kind::kText, Peek().text};
      ++at_;
      return S_OK;
    }
    if (AcceptWord("NULL")) {
      node = {Kind::kNull};
      return S_OK;
    }
    if (IsWord("DATE") || IsWord("TIMESTAMP")) return Date(node);
    return Refuse("an IN takes a list of numbers, texts and dates");
  }

  // The three operators share one level and are read from the left, so "a || b + c" is grouped as
  // (a || b) + c.
  HRESULT Sum(WhereNode& node) {
    RETURN_IF_FAILED(Product(node));
    Levels levels(depth_);
    while (IsSymbol("+") || IsSymbol("-") || IsSymbol("||")) {
      std::string op = tokens_[at_++].text;
      WhereNode right;
      RETURN_IF_FAILED(Product(right));
      RETURN_IF_FAILED(Chain(std::move(op), node, std::move(right), levels));
    }
    return S_OK;
  }

  HRESULT Product(WhereNode& node) {
    RETURN_IF_FAILED(Unary(node));
    Levels levels(depth_);
    while (IsSymbol("*") || IsSymbol("/") || IsSymbol("%")) {
      std::string op = tokens_[at_++].text;
      WhereNode right;
      RETURN_IF_FAILED(Unary(right));
      RETURN_IF_FAILED(Chain(std::move(op), node, std::move(right), levels));
    }
    return S_OK;
  }

  // A sign nests as a parenthesis does; a value without one adds no level, so that a parenthesis counts once.
  HRESULT Unary(WhereNode& node) {
    if (!IsSymbol("+") && !IsSymbol("-")) return Primary(node);
    const Nesting nesting(depth_);
    if (nesting.TooDeep()) return Refuse("it is nested too deeply");
    if (AcceptSymbol("+")) return Unary(node);
    ++at_;
    node = {Kind::kNegate};
    return Unary(node.children.emplace_back());
  }

  HRESULT Primary(WhereNode& node) {
    const WhereToken& token = Peek();
    switch (token.kind) {
      case TokenKind::kNumber:
      case TokenKind::kText:
        node = {token.kind == TokenKind::kNumber ? Kind::kNumber : Kind::kText, token.text};
        ++at_;
        return S_OK;
      case TokenKind::kQuotedName:
        return Field(node);
      case TokenKind::kWord:
        return Word(node);
      case TokenKind::kSymbol:
        if (!AcceptSymbol("(")) return Unexpected();
        RETURN_IF_FAILED(Inner(node));
        return Expect(")");
      case TokenKind::kEnd:
        break;
    }
    return Unexpected();
  }

  // The order of the tests matters. NULL, TRUE and FALSE are reserved and must be taken before
  // that check; CAST must come before the test for a call, since the function table does not list
  // it. DATE and TIMESTAMP begin a date only with a text behind them, and can otherwise name a
  // field.
  HRESULT Word(WhereNode& node) {
    if (AcceptWord("NULL")) {
      node = {Kind::kNull};
      return S_OK;
    }
    if (IsWord("TRUE") || IsWord("FALSE")) {
      node = {Kind::kBoolean, ToUpper(tokens_[at_++].text)};
      return S_OK;
    }
    if ((IsWord("DATE") || IsWord("TIMESTAMP")) && Peek(1).kind == TokenKind::kText) return Date(node);
    if (IsWord("CAST")) return Cast(node);
    if (Peek(1).kind == TokenKind::kSymbol && Peek(1).text == "(") return Call(node);
    if (IsReserved(Peek().text)) return Unexpected();
    return Field(node);
  }

  // Takes the name as written and does not look up whether such a field exists.
  HRESULT Field(WhereNode& node) {
    node = {Kind::kField, tokens_[at_++].text};
    return node.text.empty() ? Refuse("a field's name is empty") : S_OK;
  }

  // Checks for the text itself, because Literal comes here on the keyword alone. DATE and
  // TIMESTAMP give the same kind of node.
  HRESULT Date(WhereNode& node) {
    ++at_;
    if (Peek().kind != TokenKind::kText) return Unexpected();
    const std::optional<int64_t> date = ParseIsoDate(Peek().text);
    if (!date) return Refuse(fmt::format("'{}' is not a date", Peek().text));
    node = {Kind::kDate};
    node.date = *date;
    ++at_;
    return S_OK;
  }

  HRESULT Call(WhereNode& node) {
    const std::string name = tokens_[at_].text;
    const std::optional<WhereFunction> function = FindWhereFunction(name);
    if (!function) return Fail(GDB_E_INVALID_SQL, "The function {} cannot be used in a where clause.", name);
    // Steps over the name and the "(", which Word has already seen.
    at_ += 2;
    node = {Kind::kCall, std::string(function->name)};
    if (!IsSymbol(")")) {
      do {
        RETURN_IF_FAILED(Inner(node.children.emplace_back()));
      } while (AcceptSymbol(","));
    }
    RETURN_IF_FAILED(Expect(")"));
    // The count is checked once all arguments are read. "ABS()" gets here with 0 and is refused,
    // as every listed function needs at least one.
    const auto count = std::ssize(node.children);
    if (count < function->min_arguments || count > function->max_arguments) {
      return Refuse(fmt::format("{} cannot take {} arguments", name, count));
    }
    return S_OK;
  }

  HRESULT Cast(WhereNode& node) {
    at_ += 1;
    RETURN_IF_FAILED(Expect("("));
    node = {Kind::kCast};
    RETURN_IF_FAILED(Inner(node.children.emplace_back()));
    if (!AcceptWord("AS") || Peek().kind != TokenKind::kWord) return Unexpected();
    const std::string type = tokens_[at_++].text;
    std::optional<int> length;
    if (AcceptSymbol("(")) {
      if (Peek().kind != TokenKind::kNumber) return Unexpected();
      const std::optional<int64_t> digits = ParseInteger(tokens_[at_++].text);
      // The upper limit also keeps the narrowing to int below within range.
      if (!digits || *digits <= 0 || *digits > kMaxTextLength) {
        return Refuse(fmt::format("a type's length must be a whole number from 1 to {}", kMaxTextLength));
      }
      length = static_cast<int>(*digits);
      RETURN_IF_FAILED(Expect(")"));
    }
    // Whether the type may have a length at all is decided here, so VARCHAR(20) passes and
    // INTEGER(5) is refused.
    const std::optional<std::string> written = CastType(type, length);
    if (!written) return Refuse(fmt::format("a value cannot be cast to {}", type));
    node.text = *written;
    return Expect(")");
  }

  std::vector<WhereToken> tokens_;
  // Index of the next token to read.
  size_t at_ = 0;
  // Levels open at this moment, shared by Nesting and Levels; both restore it when they go out of
  // scope.
  int depth_ = 0;
};

}  // namespace

// `tree` is empty both after a failure and for a clause without conditions, so only the result
// tells the two apart.
HRESULT ParseWhereClause(std::string_view where, std::optional<WhereNode>& tree) {
  tree.reset();
  std::vector<WhereToken> tokens;
  RETURN_IF_FAILED(LexWhereClause(where, tokens));
  // Only the kEnd token: the clause is empty or blank.
  if (tokens.size() == 1) return S_OK;
  WhereNode node;
  RETURN_IF_FAILED(Parser(std::move(tokens)).ParseAll(node));
  // The parser's own limit does not cover this. A run of 991 fields joined by + is one node and
  // one level there, but 991 levels high in SQL, over the 990 allowed. It runs after the parse
  // because measuring is recursive too, and relies on the bounded nesting of a parsed tree.
  RETURN_IF_FAILED(CheckWrittenDepth(node));
  tree = std::move(node);
  return S_OK;
}

}  // namespace zandrel
