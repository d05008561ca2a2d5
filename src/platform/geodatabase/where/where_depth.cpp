#include "platform/geodatabase/where/where_depth.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {
namespace {

using Kind = WhereNode::Kind;

// Operands of a regrouped run that stand in one group. More would deepen the expression, fewer the parser's stack.
constexpr size_t kRunGroup = 8;

// SQLite's limits (a parser stack of 100 entries, an expression 1,000 levels high), less what the statement around a
// clause takes: its SELECT, the parentheses around the clause and the conditions that a store adds beside it.
constexpr int kMaxParserStack = 88;
constexpr int kMaxHeight = 990;

// How deep the written SQL of a node goes in SQLite: the height of the expression that it builds, and how many
// entries its parser holds at most while it reads the node's text.
struct Depth {
  int height = 1;
  int stack = 1;
};

// A form "(first op second op ...)": what the parser holds for each operand after the first is the operand before it
// and the operator.
Depth Chain(std::span<const Depth> operands) {
  Depth depth{0, 0};
  for (size_t i = 0; i < operands.size(); ++i) {
    depth.height = std::max(depth.height, operands[i].height);
    depth.stack = std::max(depth.stack, operands[i].stack + (i == 0 ? 0 : 2));
  }
  return {depth.height + static_cast<int>(operands.size()) - 1, depth.stack + 1};
}

// A form that reads its operands after `held[i]` entries of its own: "f(a, b)", "(v BETWEEN low AND high)".
Depth Form(std::span<const Depth> operands, std::span<const int> held, int opened) {
  Depth depth{0, 0};
  for (size_t i = 0; i < operands.size(); ++i) {
    depth.height = std::max(depth.height, operands[i].height);
    depth.stack = std::max(depth.stack, operands[i].stack + held[std::min(i, held.size() - 1)]);
  }
  return {depth.height + 1, depth.stack + opened};
}

Depth Measure(const WhereNode& node);

std::vector<Depth> MeasureAll(const std::vector<WhereNode>& nodes) {
  std::vector<Depth> depths;
  depths.reserve(nodes.size());
  for (const WhereNode& node : nodes) depths.push_back(Measure(node));
  return depths;
}

Depth MeasureRun(const std::vector<Depth>& operands, size_t from, size_t to) {
  std::vector<Depth> groups;
  for (const auto& [first, last] : RunGroups(from, to)) {
    groups.push_back(last - first == 1 ? operands[first] : MeasureRun(operands, first, last));
  }
  return Chain(groups);
}

Depth Measure(const WhereNode& node) {
  const std::vector<Depth> children = MeasureAll(node.children);
  switch (node.kind) {
    case Kind::kNumber:
      return node.text.starts_with('-') ? Depth{2, 2} : Depth{};
    case Kind::kNegate:
    case Kind::kNot:  // "(NOT child)"
      return {children[0].height + 1, children[0].stack + 2};
    case Kind::kIsNull:  // "(value IS NULL)"
      return {children[0].height + 1, children[0].stack + 1};
    case Kind::kBinary:
      return IsRegroupedRun(node) ? MeasureRun(children, 0, children.size()) : Chain(children);
    case Kind::kLike:  // "(value LIKE pattern ESCAPE 'c')"
      return Form(children, std::to_array({0, 2, 4}), 1);
    case Kind::kBetween:  // "(value BETWEEN low AND high)"
      return Form(children, std::to_array({0, 2, 4}), 1);
    case Kind::kIn:  // "(value IN (first, second, ...))"
      return Form(children, std::to_array({0, 3, 5}), 1);
    case Kind::kCall:  // "f(first, second, ...)", where SQLite's parser also holds whether the call is DISTINCT
      return Form(children, std::to_array({3, 5}), 0);
    case Kind::kCast:  // "CAST(value AS type)", and a text of a length "SUBSTR(CAST(value AS VARCHAR), 1, n)"
      return node.text.find('(') == std::string::npos ? Depth{children[0].height + 1, children[0].stack + 2}
                                                      : Depth{children[0].height + 2, children[0].stack + 5};
    case Kind::kField:
    case Kind::kText:
    case Kind::kDate:
    case Kind::kNull:
    case Kind::kBoolean:
      break;
  }
  return {};
}

}  // namespace

bool IsRegroupedRun(const WhereNode& node) {
  return node.kind == Kind::kBinary && (node.text == "AND" || node.text == "OR" || node.text == "||");
}

std::vector<std::pair<size_t, size_t>> RunGroups(size_t from, size_t to) {
  const size_t count = to - from;
  const size_t groups = std::min(count, kRunGroup);
  std::vector<std::pair<size_t, size_t>> ranges;
  ranges.reserve(groups);
  for (size_t i = 0; i < groups; ++i) ranges.emplace_back(from + count * i / groups, from + count * (i + 1) / groups);
  return ranges;
}

HRESULT CheckWrittenDepth(const WhereNode& tree) {
  const Depth depth = Measure(tree);
  if (depth.stack <= kMaxParserStack && depth.height <= kMaxHeight) return S_OK;
  return Fail(
      GDB_E_INVALID_SQL, "The where clause cannot be used: it nests deeper than the database can read{}.",
      depth.height > kMaxHeight ? fmt::format(" ({} levels, where {} are the most)", depth.height, kMaxHeight) : "");
}

}  // namespace zandrel
