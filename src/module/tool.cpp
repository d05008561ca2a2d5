#include "module/tool.h"

namespace zandrel {

Tool::Tool(IUnknown* outer, const ClassInfo& class_info, const ToolInfo& tool_info)
    : Unknown(outer, class_info),
      GPFunctionBase(tool_info.name, tool_info.purpose, tool_info.toolbox),
      answers_function2_(tool_info.answers_function2) {}

HRESULT Tool::InternalQueryInterface(const GUID& iid, void** object) {
  if (OfferInterface<IGPFunction>(this, iid, object)) return S_OK;
  if (answers_function2_ && OfferInterface<IGPFunction2>(this, iid, object)) return S_OK;
  return Unknown::InternalQueryInterface(iid, object);
}

HRESULT Tool::get_ParameterInfo(ComPtr<IArray>& parameters) {
  return CatchExceptions([&] {
    const ComPtr<IArray> built = NewArray();
    for (const ParameterDeclaration& declaration : Parameters()) {
      RETURN_IF_FAILED(ZandrelHelper::AddParameter(*built, declaration));
    }
    parameters = built;
    return S_OK;
  });
}

}  // namespace zandrel
