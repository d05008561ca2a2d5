#pragma once

#include "featureservices/requests/request_setup.h"
#include "module/tool.h"
#include "platform/mapping/features/feature_server.h"

// The tools through which a feature service runs its long requests as jobs.
namespace zandrel {

// Their first four parameters are alike, but for the name of the first.
class GPKELMFeatureServiceToolBase : public Tool {
 protected:
  GPKELMFeatureServiceToolBase(IUnknown* outer, const ClassInfo& class_info, std::string_view name,
                               std::string_view purpose, std::string_view operation)
      : Tool(outer, class_info, {name, purpose, kServerToolbox}), operation_(operation) {}

  // E_INVALIDARG when a value cannot be read as what it is to be.
  virtual HRESULT UnpackParameters(IArray& values, FeatureServiceCall& call) const;
  virtual void PackResults(const JsonObject& result, IArray& values, IGPMessages& messages) const = 0;
  std::string_view Operation() const { return operation_; }

 private:
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;

  std::string_view operation_;
};

class GPKELMApplyFeatureServiceEdits final : public GPKELMFeatureServiceToolBase {
 public:
  static constexpr ClassInfo kClass{"GPKELMApplyFeatureServiceEdits", "{1EE8D1C8-3972-4129-9866-967C21E37D83}"_guid};

  explicit GPKELMApplyFeatureServiceEdits(IUnknown* outer)
      : GPKELMFeatureServiceToolBase(outer, kClass, "ApplyFeatureServiceEdits", "Add, update and delete features",
                                     FeatureOperation::kApplyEdits) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT UnpackParameters(IArray& values, FeatureServiceCall& call) const override;
  void PackResults(const JsonObject& result, IArray& values, IGPMessages& messages) const override;
};

class GPKELMCalculateFeatureService final : public GPKELMFeatureServiceToolBase {
 public:
  static constexpr ClassInfo kClass{"GPKELMCalculateFeatureService", "{32AEE0CE-9F71-49D6-9038-7D7F36A7143C}"_guid};

  explicit GPKELMCalculateFeatureService(IUnknown* outer)
      : GPKELMFeatureServiceToolBase(outer, kClass, "CalculateFeatureService", "Calculate fields of a layer",
                                     FeatureOperation::kCalculate) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT UnpackParameters(IArray& values, FeatureServiceCall& call) const override;
  void PackResults(const JsonObject& result, IArray& values, IGPMessages& messages) const override;
};

// Addresses the whole service, and also gives the name of the file that the answer refers to.
class GPKELMFeatureServiceSyncToolBase : public GPKELMFeatureServiceToolBase {
 protected:
  using GPKELMFeatureServiceToolBase::GPKELMFeatureServiceToolBase;

 private:
  std::vector<ParameterDeclaration> Parameters() const final;
  void PackResults(const JsonObject& result, IArray& values, IGPMessages& messages) const final;
};

class GPKELMCreateFeatureServiceReplica final : public GPKELMFeatureServiceSyncToolBase {
 public:
  static constexpr ClassInfo kClass{"GPKELMCreateFeatureServiceReplica", "{F1E917EC-2244-4667-9A90-D187D56C9214}"_guid};

  explicit GPKELMCreateFeatureServiceReplica(IUnknown* outer)
      : GPKELMFeatureServiceSyncToolBase(outer, kClass, "CreateFeatureServiceReplica",
                                         "Hand out a replica of a feature service", FeatureOperation::kCreateReplica) {}
};

class GPKELMSyncFeatureServiceReplica final : public GPKELMFeatureServiceSyncToolBase {
 public:
  static constexpr ClassInfo kClass{"GPKELMSyncFeatureServiceReplica", "{42C961B1-60B8-4258-863C-D4D77623871F}"_guid};

  explicit GPKELMSyncFeatureServiceReplica(IUnknown* outer)
      : GPKELMFeatureServiceSyncToolBase(outer, kClass, "SyncFeatureServiceReplica", "Exchange edits with a replica",
                                         FeatureOperation::kSynchronizeReplica) {}
};

class GPKELMExtractFeatureServiceChanges final : public GPKELMFeatureServiceSyncToolBase {
 public:
  static constexpr ClassInfo kClass{"GPKELMExtractFeatureServiceChanges",
                                    "{1C909BAE-0F73-4110-8909-D2BEBA89F8A4}"_guid};

  explicit GPKELMExtractFeatureServiceChanges(IUnknown* outer)
      : GPKELMFeatureServiceSyncToolBase(outer, kClass, "ExtractFeatureServiceChanges",
                                         "List what has changed in a feature service",
                                         FeatureOperation::kExtractChanges) {}
};

}  // namespace zandrel
