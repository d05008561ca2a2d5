#pragma once

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geoprocessing/gp_function.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {

// What every tool has in common. A tool supplies its parameters and `Execute`, and its own `Validate` if it has rules
// beyond the standard ones.
class GPFunctionBase : public IGPFunction2 {
 public:
  GPFunctionBase(std::string_view name, std::string_view display_name, const GUID& toolbox)
      : name_(name), display_name_(display_name), toolbox_(toolbox) {}

  std::string get_Name() const override { return name_; }
  std::string get_DisplayName() const override { return display_name_; }
  GUID get_ToolboxCLSID() const override { return toolbox_; }

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;
  HRESULT UpdateParameters(IArray&, IGPEnvironmentManager&) override { return S_OK; }
  HRESULT UpdateMessages(IArray&, IGPEnvironmentManager&, IGPMessages&) override { return S_OK; }

 protected:
  ~GPFunctionBase() = default;

  // Validates again from within `Execute`, adding what is found to the run's messages. Fails if that is an error.
  HRESULT ValidateValues(IArray& values, IGPEnvironmentManager& env, IGPMessages& messages);

 private:
  std::string name_;
  std::string display_name_;
  GUID toolbox_;
};

// The standard validation, into a fresh list: fills missing values from the environment, then checks that required
// values are there, that given ones are in their domains, and that input files and folders exist.
ComPtr<IGPMessages> InternalValidate(IArray& values, IGPEnvironmentManager& env);

// The first step of every `Execute`: forgets earlier failures of the thread, and stops a run that is already cancelled.
HRESULT DialogStartup(ITrackCancel* cancel, IGPMessages& messages);

// E_ABORT, with a message, once the run has been cancelled.
HRESULT CheckTrackCancel(ITrackCancel* cancel, IGPMessages& messages);

// The last step of a run. A failure is handed back, after the thread's error description has been added to the
// messages unless they hold it already; a success becomes E_FAIL if the messages hold an error.
HRESULT CheckForErrors(HRESULT hr, IGPMessages& messages);

// Marks a parameter as wrong. The text also becomes the thread's error description, so that it reaches the user when
// validation fails without handing its messages out.
void SetBadParameter(IGPMessages& messages, int index, GPMessage error);

template <class... Args>
void SetBadParameter(IGPMessages& messages, int index, Message message, const Args&... args) {
  SetBadParameter(messages, index, CodedMessage(GPMessageType::kError, message, args...));
}

// Never hides an error on the same parameter.
template <class... Args>
void SetWarningParameter(IGPMessages& messages, int index, Message message, const Args&... args) {
  messages.Add({GPMessageType::kWarning, static_cast<int>(message), MessageText(message, args...), index});
}

bool GetOverwriteOutputs(IGPEnvironmentManager& env);
// The folder for the run's own files. The host provides one; it is made when it is missing.
HRESULT GetScratchWorkspace(IGPEnvironmentManager& env, FileSystemPath& folder);

}  // namespace zandrel
