#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/framework/data/json.h"
#include "platform/geoprocessing/gp_value.h"

namespace zandrel {

// What a worker job is given, or gives back: the worker's class and a JSON document that only that class reads. A job
// carries it as the text of one value, so that it reaches the worker unchanged.
struct WorkerValue {
  GUID worker_class = {};
  JsonObject document;

  // {"workerClassId": "{...}", "document": {...}}
  std::string DataToJson() const;
  static HRESULT FromJson(std::string_view text, WorkerValue& value);
  ComPtr<IGPValue> ToGPValue() const;
  // E_INVALIDARG for a value that holds no worker value.
  static HRESULT FromGPValue(const IGPValue* value, WorkerValue& worker_value);
};

}  // namespace zandrel
