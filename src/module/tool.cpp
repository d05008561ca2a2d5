#include "module/tool.h"

namespace zandrel {
Tool::Tool(IUnknown* outer, const ClassInfo& class_info, const ToolInfo& tool_info)
    : Unknown(outer, class_info),
      GPFunctionBase(tool_info.name, tool_info.purpose, tool_info.toolbox),
      answers_function2_(tool_info.answers_function2),
      shape_(tool_info.shape) {}

HRESULT Tool::InternalQueryInterface(const GUID& iid, void** object) {
  if (OfferInterface<IGPFunction>(this, iid, object)) return S_OK;
  if (answers_function2_ && OfferInterface<IGPFunction2>(this, iid, object)) return S_OK;
  return Unknown::InternalQueryInterface(iid, object);
}

HRESULT Tool::Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) {
  if (const HRESULT hr = DialogStartup(cancel, messages); FAILED(hr)) {
    return shape_.start_failure ? shape_.start_failure(hr, messages) : hr;
  }
  const HRESULT hr = Run(values, cancel, env, messages);
  switch (shape_.ending) {
    case RunShape::Ending::kCheckForErrors:
      return CheckForErrors(hr, messages);
    case RunShape::Ending::kFailuresOnly:
      return FAILED(hr) ? CheckForErrors(hr, messages) : hr;
    case RunShape::Ending::kAsReturned:
      break;
  }
  return hr;
}

HRESULT Tool::get_ParameterInfo(ComPtr<IArray>& parameters) {
  return CatchExceptions([&] {
    const ComPtr<IArray> built = NewArray();
    const std::vector<ParameterDeclaration> declarations = Parameters();
    std::vector<ParameterPosition> positions;
    for (const ParameterDeclaration& declaration : declarations) positions.push_back(declaration.at);
    RETURN_IF_FAILED(CheckPositions(get_Name(), positions));
    for (const ParameterDeclaration& declaration : declarations) {
      RETURN_IF_FAILED(ZandrelHelper::AddParameter(*built, declaration));
    }
    parameters = built;
    return S_OK;
  });
}

}  // namespace zandrel
