#pragma once

#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// Whether the text has the form of a military grid reference, as MGRS and USNG write one: a zone and band (or a polar
// letter), two letters of the 100 km square, and an even number of digits up to ten, with or without blanks.
bool LooksLikeGridReference(std::string_view text);

// The latitude and longitude (WGS 84, degrees) of the centre of the square that a grid reference names.
// E_INVALIDARG, describing the text, for one that names no square.
HRESULT GridReferenceToLatLon(std::string_view text, double& latitude, double& longitude);

}  // namespace zandrel
