#pragma once

#include <vector>

#include "platform/framework/data/json.h"
#include "platform/raster/raster_function.h"

namespace zandrel {

// One dataset that a task names: where it lies, and the token that came with it for opening it and nothing else.
struct DatasetItem {
  std::string text;  // As given, without any token.
  std::string token;
};

// The items of a parameter value: a path or URL, a list of them, an object with "url" or "uri" (and "serviceToken"),
// an object with "urls", or a JSON array. S_FALSE for an empty value; E_FAIL when an item is not text.
HRESULT ListDatasetItems(const JsonValue& value, std::vector<DatasetItem>& items);

// Opens each item. "Failed to open input dataset", naming the item without its token, when one does not open.
HRESULT OpenInputDatasets(const JsonValue& value, std::vector<Dataset>& datasets);

// An object's "url", or "uri"; other values as they are. True when nothing is left.
bool UrlFromDatasetValue(JsonValue& value);

// Writes a task's "functionArguments" into a chain's arguments, and turns the texts of its dataset variables into
// references. Nothing is opened.
HRESULT ResolveFunctionInputNames(FunctionChain& chain, const std::optional<JsonObject>& function_arguments);

}  // namespace zandrel
