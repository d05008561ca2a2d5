#pragma once

#include <map>

#include "module/sharing/gp_service_function_base.h"
#include "module/tool.h"
#include "staging/upload/definition_copy.h"

namespace zandrel {

// Publishes a staged service definition (".sd", or a tile package staged from a draft): writes the user's overrides
// into a copy of it, checks the names, the folder and an existing service against the target, uploads the copy and
// has the server's publishing job publish it, or a portal's hosting server when `in_server` is a portal. The user's
// file is only ever read, but for its deletion when that is asked after a successful upload.
class GPUploadServiceDefinition final : public Tool, public GPServiceFunctionBase {
 public:
  static constexpr ClassInfo kClass{"GPUploadServiceDefinition", "{69F1CD81-6737-4FC7-BC26-5B0B1EDFF8F5}"_guid,
                                    /*names_error_source=*/true};

  explicit GPUploadServiceDefinition(IUnknown* outer)
      : Tool(outer, kClass,
             {"UploadServiceDefinition", "Publish a service definition on a server", kClientToolbox,
              /*answers_function2=*/true}) {}

  // Defaults, and the clusters and folders of the server that is chosen.
  HRESULT UpdateParameters(IArray& values, IGPEnvironmentManager& env) override;
  // Warns of a definition that replaces an existing service.
  HRESULT UpdateMessages(IArray& values, IGPEnvironmentManager& env, IGPMessages& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
  // For a portal, or the online service, whose hosting server publishes the definition.
  HRESULT PublishThroughPortal(IArray& values, const std::string& portal_url, upload::DefinitionCopy& definition,
                               const upload::Overrides& overrides, ITrackCancel* cancel, IGPMessages& messages);

  void SetDefault(IArray& values, ParameterPosition at, const GPData& value);
  void EnableSharingParameters(IArray& values, bool enabled);
  static bool IsSharingRequested(IArray& values);
  static std::string PortalUrlFor(const std::string& server);
  static bool IsOnlineService(const std::string& portal_url);
  static void ListFederatedServers(IArray& values, const std::string& portal_url);
  void PopulateSharingGroups(IArray& values, const std::string& portal_url);
  void NormalizeGroupNames(IArray& values);
  void UpdateServerDependentParameters(IArray& values);
  // The groups of `in_groups` by ID: a known title gives its group's ID, a known ID stays, and anything else goes.
  std::vector<std::string> GroupIds(const std::vector<std::string>& groups) const;

  std::string inspected_path_;
  bool inspected_overwrites_ = false;
  // The user's groups, as the sharing choices were last filled.
  std::map<std::string, std::string> group_ids_by_title_;
  std::map<std::string, std::string> group_titles_by_id_;
};

}  // namespace zandrel
