#pragma once

#include "module/com/object.h"
#include "module/parameter_factory.h"
#include "platform/geoprocessing/gp_function_base.h"

namespace zandrel {

// The tools that people run, and those that a server runs for them.
inline constexpr GUID kClientToolbox = "{F8AC2C04-DEEC-43F4-86EF-246F91F12856}"_guid;
inline constexpr GUID kServerToolbox = "{14DBF4FC-B5F0-4517-A0E4-CC646F62F238}"_guid;

// How a run opens and ends. Every tool opens with `DialogStartup` and ends with `CheckForErrors`, but for what its
// callers expect otherwise, which is declared here rather than written out in its `Run`.
struct RunShape {
  enum class Ending {
    kCheckForErrors,  // A success with an error among the messages fails.
    kFailuresOnly,    // Only a failure goes through `CheckForErrors`: errors of a success were relayed, not its own.
    kAsReturned,      // What `Run` answers, untouched: a worker whose master reads the result.
  };
  // What a run that cannot start answers, for tools whose callers read failures in a form of their own.
  HRESULT (*start_failure)(HRESULT hr, IGPMessages& messages) = nullptr;
  Ending ending = Ending::kCheckForErrors;
};

struct ToolInfo {
  std::string_view name;
  std::string_view purpose;  // A few words, for the list of tools.
  GUID toolbox;
  // The host calls `UpdateParameters` and `UpdateMessages` only of a tool that answers `IGPFunction2`.
  bool answers_function2 = false;
  RunShape shape = {};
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
  // Opens and ends the run as the tool's `RunShape` says, around `Run`.
  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;

 protected:
  using enum ParameterUse;

  Tool(IUnknown* outer, const ClassInfo& class_info, const ToolInfo& tool_info);

  // In the order of their positions.
  virtual std::vector<ParameterDeclaration> Parameters() const = 0;
  // The tool's work, between the opening and the ending of its `RunShape`; it reads as the tool's table of contents.
  virtual HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) = 0;

 private:
  bool answers_function2_;
  RunShape shape_;
};

}  // namespace zandrel
