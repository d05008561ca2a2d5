#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/geodatabase/where/where_tree.h"

namespace zandrel {

// Whether a run of `node`'s operator gives the same value however it is grouped: AND, OR and the joining of texts.
// Such a run is written as nested groups, so that a list of many thousands of ORs nests as deep as the logarithm of
// its length. Runs of + and * are not: grouping them anew changes how numbers round and overflow.
bool IsRegroupedRun(const WhereNode& node);

// The groups, as ranges [first, last) of operands, in which a regrouped run of the operands [from, to) is written:
// each operand on its own for a short run, else as many groups of nearly equal length, in their order.
std::vector<std::pair<size_t, size_t>> RunGroups(size_t from, size_t to);

// GDB_E_INVALID_SQL, with the reason, when the SQL that is written for `tree` would nest deeper than SQLite reads:
// its parser holds about a hundred open forms, and an expression is at most a thousand levels deep, as a run of
// thousands of + is.
HRESULT CheckWrittenDepth(const WhereNode& tree);

}  // namespace zandrel
