#pragma once

#include <string_view>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {

// A connection string ("DATABASE=...;USER=..."), or the path of a ".gvx" file that holds one.
inline HRESULT OpenGeodatabase(std::string_view text, WorkspacePtr& workspace) {
  if (ContainsNoCase(text, "DATABASE=")) return Workspace::OpenFromString(text, workspace);
  return Workspace::Open(FileSystemPath(text), workspace);
}

// The JSON object that the parameter at `index` holds, which defines what the tool makes: a `what` ("rule") whose
// definition is no JSON object is refused with E_INVALIDARG.
inline HRESULT ReadDefinition(IArray& values, int index, std::string_view what, JsonObject& json) {
  if (FAILED(JsonObject::Parse(GetTextValue(values, index), json))) {
    return Fail(E_INVALIDARG, "The {}'s definition is not a JSON object.", what);
  }
  return S_OK;
}

}  // namespace zandrel
