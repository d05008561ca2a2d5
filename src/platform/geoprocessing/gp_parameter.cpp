#include "platform/geoprocessing/gp_parameter.h"

#include "platform/com/com_object.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

std::string_view ShapeTypeName(GeometryType type) {
  switch (type) {
    case GeometryType::kPoint:
      return "point";
    case GeometryType::kMultipoint:
      return "multipoint";
    case GeometryType::kPolyline:
      return "polyline";
    case GeometryType::kPolygon:
      return "polygon";
    case GeometryType::kEnvelope:
      return "envelope";
    case GeometryType::kNull:
      break;
  }
  return "shape";
}

namespace {

class GPParameter final : public ComObject<IGPParameter> {
 public:
  GPParameter(GPParameterInfo info, ComPtr<IGPValue> value)
      : info_(std::move(info)), value_(std::move(value)), default_text_(ToText(value_->Data())) {}

  GPParameterInfo& Info() override { return info_; }
  IGPValue& Value() override { return *value_; }
  bool IsAltered() const override { return altered_; }
  void SetAltered(bool altered) override { altered_ = altered; }
  bool IsValidated() const override { return validated_; }
  void SetValidated(bool validated) override { validated_ = validated; }

  HRESULT SetUserValue(const GPData& data) override {
    const GPDomain& domain = info_.domain;
    if (value_->DataType() == GPDataType::kBoolean && !domain.true_keyword.empty() && !IsEmpty(data)) {
      const std::string text = ToText(data);
      const bool is_true = EqualsNoCase(text, domain.true_keyword);
      const bool is_keyword = is_true || EqualsNoCase(text, domain.false_keyword);
      if (FAILED(value_->SetData(is_keyword ? GPData(is_true) : data))) {
        return Fail(E_INVALIDARG, "The value must be {} or {}.", domain.true_keyword, domain.false_keyword);
      }
    } else {
      RETURN_IF_FAILED(value_->SetData(data));
    }
    if (domain.features) RETURN_IF_FAILED(AdoptSchema(*domain.features));
    user_value_ = value_->Data();
    altered_ = true;
    validated_ = false;
    return S_OK;
  }

  // A default need not be in the domain, and so it may also be given.
  bool HoldsUserValue() const override {
    return user_value_ == value_->Data() && !EqualsNoCase(ToText(user_value_), default_text_);
  }

  std::string DisplayText() override {
    const GPData& data = value_->Data();
    if (value_->DataType() == GPDataType::kHiddenString && !IsEmpty(data)) return "*****";
    const bool* boolean = std::get_if<bool>(&data);
    if (!boolean || info_.domain.true_keyword.empty()) return ToText(data);
    return *boolean ? info_.domain.true_keyword : info_.domain.false_keyword;
  }

 private:
  HRESULT AdoptSchema(const FeatureSchema& schema) {
    const auto* set = std::get_if<FeatureSet>(&value_->Data());
    if (!set) return S_OK;
    FeatureSet placed = *set;
    for (FeatureSet::Feature& feature : placed.features) {
      if (!feature.shape.IsNull() && feature.shape.GetSpatialReference().IsUnknown()) {
        feature.shape = feature.shape.WithSpatialReference(schema.spatial_reference);
      }
    }
    return value_->SetData(std::move(placed));
  }

  GPParameterInfo info_;
  ComPtr<IGPValue> value_;
  std::string default_text_;
  GPData user_value_;
  bool altered_ = false;
  bool validated_ = false;
};

}  // namespace

GPDomain MakeValueListDomain(std::string_view comma_separated) {
  return MakeValueListDomain(DelimitedList(comma_separated, ','));
}

GPDomain MakeValueListDomain(const std::vector<std::string>& texts) {
  return {.choices = {texts.begin(), texts.end()}};
}

GPDomain MakeValueListDomain(const std::vector<double>& numbers) {
  return {.choices = {numbers.begin(), numbers.end()}};
}

GPDomain MakeBooleanDomain(std::string true_keyword, std::string false_keyword) {
  return {.true_keyword = std::move(true_keyword), .false_keyword = std::move(false_keyword)};
}

GPDomain MakeFileDomain(std::vector<std::string> extensions) { return {.file_extensions = std::move(extensions)}; }

GPDomain MakeFeatureDomain(FeatureSchema schema) { return {.features = std::move(schema)}; }

std::string FeatureSchema::Describe() const {
  std::vector<std::string> names{object_id_field};
  names.push_back(fmt::format("{} ({}s, {})", shape_field, ShapeTypeName(shape_type),
                              spatial_reference.IsUnknown() ? "any spatial reference" : spatial_reference.Name()));
  names.insert(names.end(), text_fields.begin(), text_fields.end());
  return Join(names, ", ");
}

ComPtr<IGPParameter> NewGPParameter(GPParameterInfo info, ComPtr<IGPValue> value) {
  return MakeComObject<GPParameter>(std::move(info), std::move(value));
}

}  // namespace zandrel
