#pragma once

#include "platform/com/array.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geoprocessing/gp_environment.h"

namespace zandrel {

// A tool. The host fills the parameters from `get_ParameterInfo`, hands that array as `values` to `Validate`,
// `UpdateParameters`, `UpdateMessages` and `Execute` in this order, and reads the outputs from it.
struct IGPFunction : IUnknown {
  static constexpr GUID kIid = "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}"_guid;

  virtual std::string get_Name() const = 0;
  // What the tool is for, in a few words.
  virtual std::string get_DisplayName() const = 0;
  // A new array of `IGPParameter` on every call.
  virtual HRESULT get_ParameterInfo(ComPtr<IArray>& parameters) = 0;
  virtual GUID get_ToolboxCLSID() const = 0;

  // May fill and change values. What is wrong with them is told in `messages`; a failure may leave that empty.
  virtual HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) = 0;
  // The run has failed if the result is a failure or an error was added to `messages`.
  virtual HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) = 0;
};

struct IGPFunction2 : IGPFunction {
  static constexpr GUID kIid = "{2CB3B43D-0077-449E-BB2D-EAF5C054B330}"_guid;

  virtual HRESULT UpdateParameters(IArray& values, IGPEnvironmentManager& env) = 0;
  virtual HRESULT UpdateMessages(IArray& values, IGPEnvironmentManager& env, IGPMessages& messages) = 0;
};

}  // namespace zandrel
