#include "platform/geoprocessing/parameter_values.h"

#include <stdexcept>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

template <class T>
std::optional<T> GetAs(IArray& values, int index, GPDataType type) {
  const PreservedErrorInfo preserved;
  GPData data;
  if (FAILED(ConvertData(GetValue(values, index), type, data)) || IsEmpty(data)) return std::nullopt;
  return std::get<T>(std::move(data));
}

}  // namespace

IGPParameter& GetParameter(IArray& values, int index) {
  const ComPtr<IGPParameter> parameter = QueryAs<IGPParameter>(values.Element(index));
  if (!parameter) throw std::out_of_range(fmt::format("there is no parameter {}", index));
  return *parameter;  // The array holds a reference of its own.
}

const GPData& GetValue(IArray& values, int index) { return GetParameter(values, index).Value().Data(); }

bool HasValue(IArray& values, int index) { return !IsEmpty(GetValue(values, index)); }

std::string GetTextValue(IArray& values, int index) { return ToText(GetValue(values, index)); }

std::optional<int> GetLongValue(IArray& values, int index) { return GetAs<int>(values, index, GPDataType::kLong); }

std::optional<double> GetDoubleValue(IArray& values, int index) {
  return GetAs<double>(values, index, GPDataType::kDouble);
}

std::optional<bool> GetBooleanValue(IArray& values, int index) {
  return GetAs<bool>(values, index, GPDataType::kBoolean);
}

std::optional<Point> GetPointValue(IArray& values, int index) {
  return GetAs<Point>(values, index, GPDataType::kPoint);
}

std::optional<Envelope> GetExtentValue(IArray& values, int index) {
  return GetAs<Envelope>(values, index, GPDataType::kExtent);
}

std::vector<std::string> GetStringList(IArray& values, int index) {
  return GetAs<std::vector<std::string>>(values, index, GPDataType::kStringList).value_or(std::vector<std::string>());
}

std::vector<double> GetDoubleList(IArray& values, int index) {
  return GetAs<std::vector<double>>(values, index, GPDataType::kDoubleList).value_or(std::vector<double>());
}

FeatureSet GetFeatureSet(IArray& values, int index) {
  return GetAs<FeatureSet>(values, index, GPDataType::kFeatureSet).value_or(FeatureSet());
}

void SetValue(IArray& values, int index, const GPData& data) {
  IGPParameter& parameter = GetParameter(values, index);
  if (FAILED(parameter.Value().SetData(data))) {
    throw std::invalid_argument(fmt::format("{}: {}", parameter.Info().name, GetErrorDescription()));
  }
}

void UpdateOutputAsInputValue(IArray& values, int input_index, int output_index) {
  SetValue(values, output_index, GetValue(values, input_index));
}

bool GetAltered(IArray& values, int index) { return GetParameter(values, index).IsAltered(); }

void PutAltered(IArray& values, int index, bool altered) { GetParameter(values, index).SetAltered(altered); }

bool GetValidated(IArray& values, int index) { return GetParameter(values, index).IsValidated(); }

bool IsNewlyAltered(IArray& values, int index) {
  const IGPParameter& parameter = GetParameter(values, index);
  return parameter.IsAltered() && !parameter.IsValidated();
}

bool IsUntouched(IArray& values, int index) {
  const IGPParameter& parameter = GetParameter(values, index);
  return !parameter.IsAltered() && !parameter.IsValidated();
}

void EnableParameter(IArray& values, int index, bool enabled) { GetParameter(values, index).Info().enabled = enabled; }

void PutDomain(IArray& values, int index, GPDomain domain) {
  GetParameter(values, index).Info().domain = std::move(domain);
}

}  // namespace zandrel
