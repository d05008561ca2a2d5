/*
 * Ranks the known names by how near they are to what was typed and words the nearest few as a
 * question. Both are compared in lower case, so case never counts.
 */
#include "host/suggestions.h"

#include <algorithm>
#include <numeric>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr size_t kMostSuggestions = 3;

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (const char letter : a) {
    // `diagonal` keeps the cell above and to the left, which the single reused row has already
    // overwritten. From "csv" to "cvs" the result is 2.
    size_t diagonal = row[0]++;
    for (size_t j = 1; j < row.size(); ++j) {
      const size_t replaced = diagonal + (letter == b[j - 1] ? 0 : 1);
      diagonal = row[j];
      row[j] = std::min({replaced, row[j] + 1, row[j - 1] + 1});
    }
  }
  return row.back();
}

}  // namespace

std::string SuggestNames(std::string_view name, std::vector<std::string> known) {
  if (known.empty()) return {};
  const std::string typed = ToLower(FirstCharacters(name, 100));
  const auto rank = [&](const std::string& candidate) {
    // false sorts before true, so a name that contains the typed text comes first: for "clip",
    // "ClipRaster" beats the nearer "Flip".
    return std::pair(!ContainsNoCase(candidate, typed), EditDistance(typed, ToLower(candidate)));
  };
  std::stable_sort(known.begin(), known.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  known.resize(std::min(known.size(), kMostSuggestions));
  const std::string last = known.back();
  known.pop_back();
  return "Did you mean " + (known.empty() ? last : Join(known, ", ") + " or " + last) + "?";
}

}  // namespace zandrel
