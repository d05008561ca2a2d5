#pragma once

#include <string_view>

#include "platform/mapping/document/map_document.h"

namespace zandrel::staging {

// Keeps of a map only the layers and tables that a draft lists by ID, separated by commas ("0,2"): `layers` for the
// layers, `tables` for the tables. An empty list keeps all. A listed group keeps all in it, and a listed layer keeps
// the groups around it. An ID that names nothing of its kind is E_INVALIDARG, so that a mistyped list drops nothing.
// S_FALSE when nothing was dropped.
HRESULT KeepListedLayers(Map& map, std::string_view layers, std::string_view tables);

}  // namespace zandrel::staging
