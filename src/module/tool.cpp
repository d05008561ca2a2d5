#include "module/tool.h"

namespace zandrel {
namespace {

// A position that is not its place would read another parameter's value, and a name given twice hides one of them.
HRESULT CheckPosition(std::string_view tool, const std::vector<ParameterDeclaration>& declarations, int place) {
  const ParameterPosition at = declarations[place].at;
  if (at.index != place) {
    return Fail(E_UNEXPECTED, "{} declares '{}' at place {}, but its position is {}.", tool, at.name, place, at.index);
  }
  for (int earlier = 0; earlier < place; ++earlier) {
    if (declarations[earlier].at.name == at.name) {
      return Fail(E_UNEXPECTED, "{} declares '{}' at places {} and {}.", tool, at.name, earlier, place);
    }
  }
  return S_OK;
}

}  // namespace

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
    for (int place = 0; place < static_cast<int>(declarations.size()); ++place) {
      RETURN_IF_FAILED(CheckPosition(get_Name(), declarations, place));
      RETURN_IF_FAILED(ZandrelHelper::AddParameter(*built, declarations[place]));
    }
    parameters = built;
    return S_OK;
  });
}

}  // namespace zandrel
