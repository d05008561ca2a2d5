#pragma once

#include <string>

namespace zandrel {

// `count` round scales, each about half the one before, from the first that is coarser than `scale`: "500000;250000".
// They lie between 500000000 and 125. A list that runs past 125 stops there and ends in ";", and one that cannot begin
// is empty.
std::string ListDefaultScales(double scale, int count);

}  // namespace zandrel
