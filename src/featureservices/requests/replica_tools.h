#pragma once

#include "module/tool.h"
#include "platform/geodatabase/workspace.h"

// The tools that answer a feature service's questions about its replicas. Users see their own, and the service's owner
// sees all.
namespace zandrel {

class ReplicaTool : public Tool {
 protected:
  enum class Subject { kOneReplica, kAllReplicas };

  ReplicaTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
              Subject subject)
      : Tool(outer, class_info, {name, purpose, kServerToolbox}), subject_(subject) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const final;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;
  ParameterPosition Result() const;
  HRESULT AnswerAsCaller(IArray& values, IGPMessages& messages, std::string& result) const;
  virtual HRESULT Answer(Workspace& workspace, std::string_view replica_id, std::string& result) const = 0;

  Subject subject_;
};

class GPKELMReplicaInfo final : public ReplicaTool {
 public:
  static constexpr ClassInfo kClass{"GPKELMReplicaInfo", "{360B41CA-103C-477B-BB00-7024E15F2015}"_guid};

  explicit GPKELMReplicaInfo(IUnknown* outer)
      : ReplicaTool(outer, kClass, "ReplicaInfo", "Describe a replica", Subject::kOneReplica) {}

 private:
  HRESULT Answer(Workspace& workspace, std::string_view replica_id, std::string& result) const override;
};

class GPKELMReplicaList final : public ReplicaTool {
 public:
  static constexpr ClassInfo kClass{"GPKELMReplicaList", "{75B88C6B-6ED2-434E-83B7-617564AA2F3F}"_guid};

  explicit GPKELMReplicaList(IUnknown* outer)
      : ReplicaTool(outer, kClass, "ReplicaList", "List the replicas of a feature service", Subject::kAllReplicas) {}

 private:
  HRESULT Answer(Workspace& workspace, std::string_view replica_id, std::string& result) const override;
};

class GPKELMUnregisterReplica final : public ReplicaTool {
 public:
  static constexpr ClassInfo kClass{"GPKELMUnregisterReplica", "{D4B67125-7509-448F-9929-C30F7C883AC4}"_guid};

  explicit GPKELMUnregisterReplica(IUnknown* outer)
      : ReplicaTool(outer, kClass, "UnregisterReplica", "Forget a replica", Subject::kOneReplica) {}

 private:
  HRESULT Answer(Workspace& workspace, std::string_view replica_id, std::string& result) const override;
};

}  // namespace zandrel
