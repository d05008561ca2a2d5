/*
 * Turns the dataset values of a task into items, opened datasets or arguments of a function chain.
 * ListDatasetItems breaks a value into texts and tokens with the help of ItemsOf, and
 * OpenInputDatasets opens what it lists, in the same order. ResolveFunctionInputNames takes
 * another path: it first copies the request's arguments into the chain, then walks the function's
 * variables and has ResolveDatasetText turn their texts into references.
 */
#include "analysis/rasteranalysis/input_datasets.h"

#include "analysis/rasteranalysis/task_document.h"
#include "platform/framework/text/text.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

// An object is tried first, and counts as one item unless it has "urls". Text that starts with '['
// but does not parse as an array stays a single item.
std::vector<JsonValue> ItemsOf(const JsonValue& value) {
  if (const std::optional<JsonObject> object = JsonObjectFromValue(value)) {
    if (const std::optional<JsonArray> urls = (*object)["urls"].AsArray()) return {urls->begin(), urls->end()};
    return {*object};
  }
  std::optional<JsonArray> array = value.AsArray();
  if (!array && value.IsString() && value.Text().starts_with('[')) {
    JsonArray parsed;
    if (SUCCEEDED(JsonArray::Parse(value.Text(), parsed))) array = parsed;
  }
  if (array) return {array->begin(), array->end()};
  return {value};
}

// "DEM" stands for "Raster" and the other way round, as do "Rasters" and "Raster[]".
std::string_view PairedName(std::string_view name) {
  if (EqualsNoCase(name, "DEM")) return "Raster";
  if (EqualsNoCase(name, "Raster")) return "DEM";
  if (EqualsNoCase(name, "Rasters")) return "Raster[]";
  if (EqualsNoCase(name, "Raster[]")) return "Rasters";
  return {};
}

// The caller passes the text of `value` itself as `text`, so `value` may be assigned only after
// the last read of `text`.
HRESULT ResolveDatasetText(const std::string& text, FunctionValue& value) {
  const std::string trimmed = Trim(text);
  DatasetReference reference;
  std::string token;
  // A URL or a JSON object can hold commas of its own, so it is taken whole before any splitting.
  if (StartsWithNoCase(trimmed, "http://") || StartsWithNoCase(trimmed, "https://") || trimmed.starts_with('{')) {
    RETURN_IF_FAILED(MakeDatasetReference(text, reference, token));
    value = FunctionValue::Dataset(reference, token);
    return S_OK;
  }
  // Blank text is no error and leaves `value` as it was.
  if (trimmed.empty()) return S_OK;
  const std::vector<std::string> pieces = Split(text, ',');
  if (pieces.size() > 1) {
    FunctionValue list{.kind = FunctionValue::Kind::kList};
    for (const std::string& piece : pieces) {
      // Pieces that make no reference are dropped. Only when none does is the whole text tried as
      // one path, commas included.
      if (SUCCEEDED(MakeDatasetReference(piece, reference, token)))
        list.items.push_back(FunctionValue::Dataset(reference, token));
    }
    if (!list.items.empty()) {
      value = std::move(list);
      return S_OK;
    }
  }
  RETURN_IF_FAILED(MakeDatasetReference(text, reference, token));
  value = FunctionValue::Dataset(reference, token);
  return S_OK;
}

}  // namespace

HRESULT ListDatasetItems(const JsonValue& value, std::vector<DatasetItem>& items) {
  items.clear();
  if (value.IsNull() || (value.IsString() && value.Text().empty())) return S_FALSE;
  for (const JsonValue& item : ItemsOf(value)) {
    DatasetItem& entry = items.emplace_back();
    JsonValue text = item;
    if (const std::optional<JsonObject> object = JsonObjectFromValue(item)) {
      text = (*object)["url"].IsString() ? (*object)["url"] : (*object)["uri"];
      if ((*object)["serviceToken"].IsString()) entry.token = (*object)["serviceToken"].Text();
    }
    // An object with neither "url" nor "uri" as text fails here too. The items listed so far stay
    // in `items`, so use them only after S_OK.
    if (!text.IsString()) return E_FAIL;
    std::string own_token;
    DatasetReference reference;
    // A token in the URL's own query comes out of the text too.
    if (SUCCEEDED(DatasetReference::FromPathOrUrl(text.Text(), reference, own_token)) && reference.IsUrl()) {
      entry.text = reference.Location();
      // A "serviceToken" given beside the URL wins over the token in its query.
      if (entry.token.empty()) entry.token = own_token;
    } else {
      entry.text = text.Text();
    }
  }
  return S_OK;
}

HRESULT OpenInputDatasets(const JsonValue& value, std::vector<Dataset>& datasets) {
  datasets.clear();
  std::vector<DatasetItem> items;
  const HRESULT listed = ListDatasetItems(value, items);
  // S_FALSE is passed on, so an empty value gives no datasets and no error.
  if (listed != S_OK) return listed;
  for (const DatasetItem& item : items) {
    DatasetReference reference;
    std::string ignored;
    Dataset& dataset = datasets.emplace_back();
    // The listing has already taken the token out of a URL, so the dataset is opened with the
    // item's token.
    if (FAILED(MakeDatasetReference(item.text, reference, ignored)) ||
        FAILED(OpenDataset(reference, item.token, dataset))) {
      // A single failure empties the list, so the caller does not get part of the inputs.
      datasets.clear();
      return RasterUtil::ChainError(E_INVALIDARG, "Failed to open input dataset", item.text);
    }
  }
  return S_OK;
}

bool UrlFromDatasetValue(JsonValue& value) {
  if (const std::optional<JsonObject> object = JsonObjectFromValue(value)) {
    value = (*object)["url"].IsString() ? (*object)["url"] : (*object)["uri"];
  }
  return value.IsNull() || (value.IsString() && value.Text().empty());
}

HRESULT ResolveFunctionInputNames(FunctionChain& chain, const std::optional<JsonObject>& function_arguments) {
  if (function_arguments) {
    for (const JsonMember& member : *function_arguments) {
      JsonValue value = member.value;
      // An empty "raster" is left out, so it does not replace an argument that the chain already
      // has.
      if (EqualsNoCase(member.name, "raster") && UrlFromDatasetValue(value)) continue;
      chain.arguments.Set(member.name, FunctionValueFromJson(value));
    }
  }
  if (!chain.function) return S_OK;
  for (const RasterVariable& variable : chain.function->variables) {
    FunctionValue value;
    // The chain's argument comes first, then the variable's own value, then the argument under the
    // paired name. A "Raster" variable with neither of the first two takes what was given as
    // "DEM".
    if (chain.arguments.Get(variable.name, value) != S_OK) value = variable.value;
    if (value.IsEmpty() && !PairedName(variable.name).empty()) {
      IgnoreFailure(chain.arguments.Get(PairedName(variable.name), value));
    }
    if (value.kind == FunctionValue::Kind::kText && variable.is_dataset) {
      RETURN_IF_FAILED(ResolveDatasetText(value.text, value));
      chain.arguments.Set(variable.name, value);
    } else if (!value.IsEmpty()) {
      chain.arguments.Set(variable.name, value);
    }
  }
  return S_OK;
}

}  // namespace zandrel
