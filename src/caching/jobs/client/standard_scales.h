#pragma once

#include <vector>

// The round scales that a cache is offered when the user does not give its own: 23 of them, from 1:125 to
// 1:500000000, each about twice the one before. Both series start at the first of them that is coarser than a proposal,
// the scale at which the map's extent fits the first level, and give none when that is 500000000 or more.
namespace zandrel {

// Down the list, largest first: at most `count`, fewer where the list ends at 125.
std::vector<double> RoundScalesDownFrom(double proposal, int count);

// `count` scales, each exactly half the one before. They leave the list where it does not halve (half of 125000000 is
// no 64000000) and go on below 125.
std::vector<double> HalvingRoundScalesFrom(double proposal, int count);

}  // namespace zandrel
