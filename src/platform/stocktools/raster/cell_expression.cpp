/*
 * Reads the text of a raster calculation into a tree once, and then works the tree out for one set
 * of input values after another. The reader goes down from the loosest operators to the tightest
 * and joins nodes on the way back, so tighter operators sit deeper in the tree. Its levels share
 * one position in the text, which only moves forward. Names become indexes while reading, so
 * evaluation needs no lookup, but the values must come in the order of the names given to `Parse`.
 */
#include "platform/stocktools/raster/cell_expression.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// `kind` decides which fields count: `number`, `input`, `left` alone for a unary minus, or `op`
// with both sides.
struct CellExpression::Node {
  enum class Kind { kNumber, kInput, kUnaryMinus, kBinary };
  Kind kind = Kind::kNumber;
  double number = 0;
  size_t input = 0;
  std::string op;
  std::unique_ptr<Node> left;
  std::unique_ptr<Node> right;

  double Evaluate(const std::vector<double>& inputs) const {
    switch (kind) {
      case Kind::kNumber:
        return number;
      case Kind::kInput:
        return inputs[input];
      case Kind::kUnaryMinus:
        return -left->Evaluate(inputs);
      case Kind::kBinary:
        break;
    }
    const double a = left->Evaluate(inputs);
    const double b = right->Evaluate(inputs);
    // Tested before any operator, because some would lose the NaN: a comparison with it gives 0 or
    // 1, `|` would take it for a non-zero value, and `std::pow(NaN, 0)` is 1.
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    if (op == "+") return a + b;
    if (op == "-") return a - b;
    if (op == "*") return a * b;
    if (op == "/") return b == 0 ? std::numeric_limits<double>::quiet_NaN() : a / b;
    if (op == "^") return std::pow(a, b);
    // The bool becomes 1 or 0, so a comparison can be a factor: (a > 5) * 10 is 10 for a = 7 and 0
    // for a = 3.
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    if (op == ">=") return a >= b;
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "&") return a != 0 && b != 0;
    return a != 0 || b != 0;  // "|"
  }
};

namespace {

using NodePtr = std::unique_ptr<CellExpression::Node>;

// A recursive descent over the text, one level of precedence to each step.
class Reader {
 public:
  Reader(std::string_view text, const std::vector<std::string>& names) : text_(text), names_(names) {}

  HRESULT ReadAll(NodePtr& node) {
    RETURN_IF_FAILED(ReadOr(node));
    // Text left over after a whole expression is an error. "a b" stops at the b and is refused at
    // character 3, counted from 1.
    SkipBlanks();
    return at_ == text_.size() ? S_OK : Refuse();
  }

 private:
  HRESULT Refuse() const {
    return Fail(E_INVALIDARG, "The expression '{}' cannot be read at character {}.", text_, at_ + 1);
  }

  void SkipBlanks() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // The first of `ops` that the text continues with, longest first.
  std::string Take(std::initializer_list<std::string_view> ops) {
    SkipBlanks();
    // The first match wins, so a caller must list "<=" before "<"; otherwise "<" would be taken
    // and the "=" left behind. Without a match only blanks are passed over.
    for (const std::string_view op : ops) {
      if (text_.substr(at_).starts_with(op)) {
        at_ += op.size();
        return std::string(op);
      }
    }
    return {};
  }

  using Step = HRESULT (Reader::*)(NodePtr&);

  // Reads operands of the next tighter level for as long as one of `ops` follows. The tree so far
  // becomes the left side of each new node, so operators of one level group from the left: 10 - 4
  // - 3 is (10 - 4) - 3 = 3.
  HRESULT ReadLevel(NodePtr& node, Step next, std::initializer_list<std::string_view> ops) {
    RETURN_IF_FAILED((this->*next)(node));
    for (std::string op = Take(ops); !op.empty(); op = Take(ops)) {
      NodePtr right;
      RETURN_IF_FAILED((this->*next)(right));
      auto joined = std::make_unique<CellExpression::Node>();
      joined->kind = CellExpression::Node::Kind::kBinary;
      joined->op = op;
      joined->left = std::move(node);
      joined->right = std::move(right);
      node = std::move(joined);
    }
    return S_OK;
  }

  HRESULT ReadOr(NodePtr& node) { return ReadLevel(node, &Reader::ReadAnd, {"|"}); }
  HRESULT ReadAnd(NodePtr& node) { return ReadLevel(node, &Reader::ReadComparison, {"&"}); }
  HRESULT ReadComparison(NodePtr& node) {
    return ReadLevel(node, &Reader::ReadSum, {"<=", ">=", "==", "!=", "<", ">"});
  }
  HRESULT ReadSum(NodePtr& node) { return ReadLevel(node, &Reader::ReadProduct, {"+", "-"}); }
  HRESULT ReadProduct(NodePtr& node) { return ReadLevel(node, &Reader::ReadUnary, {"*", "/"}); }

  // A minus stands before a power: -a ^ 2 is -(a ^ 2).
  HRESULT ReadUnary(NodePtr& node) {
    if (!Take({"-"}).empty()) {
      node = std::make_unique<CellExpression::Node>();
      node->kind = CellExpression::Node::Kind::kUnaryMinus;
      // Calls itself, so that repeated signs nest: - -3 gives 3.
      return ReadUnary(node->left);
    }
    return ReadPower(node);
  }
  HRESULT ReadPower(NodePtr& node) { return ReadLevel(node, &Reader::ReadAtom, {"^"}); }

  HRESULT ReadAtom(NodePtr& node) {
    SkipBlanks();
    if (at_ >= text_.size()) return Refuse();
    if (!Take({"("}).empty()) {
      // Parentheses start again at the loosest level, so any expression may stand inside them.
      // They leave no node of their own.
      RETURN_IF_FAILED(ReadOr(node));
      return Take({")"}).empty() ? Refuse() : S_OK;
    }
    // A new node is a number by default, so the branch for digits sets only the value.
    node = std::make_unique<CellExpression::Node>();
    const char first = text_[at_];
    if (std::isdigit(static_cast<unsigned char>(first)) || first == '.') {
      size_t end = at_;
      while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.' ||
                                    text_[end] == 'e' || text_[end] == 'E')) {
        ++end;
      }
      // The position moves only once the number is read, so a refusal points at its first
      // character.
      const std::optional<double> number = ParseDouble(text_.substr(at_, end - at_));
      if (!number) return Refuse();
      node->number = *number;
      at_ = end;
      return S_OK;
    }
    size_t end = at_;
    while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) ++end;
    const std::string_view name = text_.substr(at_, end - at_);
    for (size_t i = 0; i < names_.size(); ++i) {
      // Case does not matter, and the first of several equal names wins. A name that begins with a
      // digit never gets here, since the branch above reads it as a number.
      if (!name.empty() && EqualsNoCase(names_[i], name)) {
        node->kind = CellExpression::Node::Kind::kInput;
        node->input = i;
        at_ = end;
        return S_OK;
      }
    }
    if (!name.empty()) return Fail(E_INVALIDARG, "The expression '{}' names no input '{}'.", text_, name);
    return Refuse();
  }

  std::string_view text_;
  const std::vector<std::string>& names_;
  size_t at_ = 0;
};

}  // namespace

// Defined here and not in the header, because destroying the `unique_ptr` needs the complete
// `Node`.
CellExpression::CellExpression() = default;
CellExpression::CellExpression(CellExpression&&) noexcept = default;
CellExpression& CellExpression::operator=(CellExpression&&) noexcept = default;
CellExpression::~CellExpression() = default;

HRESULT CellExpression::Parse(std::string_view text, const std::vector<std::string>& names,
                              CellExpression& expression) {
  NodePtr root;
  // The tree is built aside, so `expression` keeps its former content when reading fails.
  RETURN_IF_FAILED(Reader(text, names).ReadAll(root));
  expression.root_ = std::move(root);
  return S_OK;
}

// Needs an earlier successful `Parse`, since a default-constructed expression has no root, and a
// value in `inputs` for each name that the expression uses.
double CellExpression::Evaluate(const std::vector<double>& inputs) const { return root_->Evaluate(inputs); }

}  // namespace zandrel
