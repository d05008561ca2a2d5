#pragma once

#include "module/com/object.h"
#include "module/parameter_factory.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {

// The tools that people run, and those that a server runs for them.
inline constexpr GUID kClientToolbox = "{F8AC2C04-DEEC-43F4-86EF-246F91F12856}"_guid;
inline constexpr GUID kServerToolbox = "{14DBF4FC-B5F0-4517-A0E4-CC646F62F238}"_guid;

struct ToolInfo {
  std::string_view name;
  std::string_view purpose;  // A few words, for the list of tools.
  GUID toolbox;
  // The host calls `UpdateParameters` and `UpdateMessages` only of a tool that answers `IGPFunction2`.
  bool answers_function2 = false;
};

// The base of every tool of the library. CONTRIBUTING.md shows how to add one.
class Tool : public kelm::Unknown, public GPFunctionBase {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    return ControllingUnknown().QueryInterface(iid, object);
  }
  uint32_t AddRef() override { return ControllingUnknown().AddRef(); }
  uint32_t Release() override { return ControllingUnknown().Release(); }
  HRESULT InternalQueryInterface(const GUID& iid, void** object) override;

  HRESULT get_ParameterInfo(ComPtr<IArray>& parameters) final;

 protected:
  using enum ParameterUse;

  Tool(IUnknown* outer, const ClassInfo& class_info, const ToolInfo& tool_info);

  // In the order of their indices.
  virtual std::vector<ParameterDeclaration> Parameters() const = 0;

 private:
  bool answers_function2_;
};

}  // namespace zandrel
