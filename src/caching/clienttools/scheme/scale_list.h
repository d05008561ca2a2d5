#pragma once

#include <string>
#include <vector>

#include "platform/com/array.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/geometry/envelope.h"

// The scales of a tiling scheme while the user defines them.
namespace zandrel::ScaleList {

inline constexpr int kMostScales = 40;

// `count` scales that halve from the first round scale above `fitting_scale`. None when that is 500000000 or more.
std::vector<double> Standard(double fitting_scale, int count);
// The same from the scale at which the extent just fits the first level. None for an empty extent.
std::vector<double> Standard(const Envelope& extent, int count);

std::vector<double> LargestFirst(std::vector<double> scales);

// E_INVALIDARG for a scale of 0 or less.
HRESULT RequirePositive(const std::vector<double>& scales);
// E_INVALIDARG for a scale that is not exactly one of `levels`. A job would work on the others before it fails.
HRESULT RequireLevels(const std::vector<double>& scales, const std::vector<double>& levels);
// The list as a job takes it. An empty one is E_INVALIDARG too.
HRESULT ToJobText(const std::vector<double>& scales, std::string& text);

// Of the parameter at `index`: an error when a scale occurs twice, and a warning when one is not twice the next.
void MarkDuplicates(IArray& values, int index, IGPMessages& messages);
void WarnUnlessHalving(IArray& values, int index, IGPMessages& messages);

}  // namespace zandrel::ScaleList
