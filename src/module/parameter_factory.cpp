#include "module/parameter_factory.h"

namespace zandrel::ZandrelHelper {
namespace {

GPDirection DirectionOf(ParameterUse use) {
  const bool input = use == ParameterUse::kRequiredInput || use == ParameterUse::kOptionalInput;
  return input ? GPDirection::kInput : GPDirection::kOutput;
}

GPParameterKind KindOf(ParameterUse use) {
  if (use == ParameterUse::kDerivedOutput) return GPParameterKind::kDerived;
  const bool required = use == ParameterUse::kRequiredInput || use == ParameterUse::kRequiredOutput;
  return required ? GPParameterKind::kRequired : GPParameterKind::kOptional;
}

}  // namespace

HRESULT AddParameter(IArray& parameters, const ParameterDeclaration& declaration) {
  const ComPtr<IGPValue> value = NewGPValue(declaration.type);
  RETURN_IF_FAILED(value->SetData(declaration.value));
  GPParameterInfo info{
      .name = std::string(declaration.at.name),
      .display_name = LoadString(declaration.display_name),
      .direction = DirectionOf(declaration.use),
      .kind = KindOf(declaration.use),
      .domain = declaration.domain,
      .enabled = declaration.enabled,
      .default_environment = declaration.default_environment,
      .category = declaration.category ? LoadString(*declaration.category) : "",
      .display_order = declaration.display_order,
      .control_class = declaration.control_class,
      .dependencies = declaration.dependencies,
  };
  parameters.Add(NewGPParameter(std::move(info), value).Get());
  return S_OK;
}

}  // namespace zandrel::ZandrelHelper
