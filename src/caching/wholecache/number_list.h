#pragma once

#include <vector>

#include "platform/framework/text/text.h"

namespace zandrel {

// Reads "50000;25000". Every piece counts: one that is empty or no number gives 0, which no cache takes for a scale, so
// that a slip of the pen is refused and does not quietly cost a level.
inline std::vector<double> ParseNumberList(std::string_view text) {
  std::vector<double> numbers;
  for (const std::string& piece : Split(text, ';')) numbers.push_back(ParseDouble(piece).value_or(0));
  return numbers;
}

}  // namespace zandrel
