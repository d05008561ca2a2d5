#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

// An expression of a raster calculator over named inputs: numbers, names, + - * / and ^ (power), comparisons (< <=
// > >= == !=, which give 1 or 0), & and | (of non-zero values), unary minus and parentheses. A name is an input's
// index into the values that `Evaluate` is given.
class CellExpression {
 public:
  CellExpression();
  CellExpression(CellExpression&&) noexcept;
  CellExpression& operator=(CellExpression&&) noexcept;
  ~CellExpression();

  // E_INVALIDARG, with the place where reading stopped, for an expression that cannot be read or names another input.
  static HRESULT Parse(std::string_view text, const std::vector<std::string>& names, CellExpression& expression);
  // NaN where an input is NaN, or a division is by 0.
  double Evaluate(const std::vector<double>& inputs) const;

  struct Node;  // Of the parsed tree.

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace zandrel
