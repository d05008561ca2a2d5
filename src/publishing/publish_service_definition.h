#pragma once

#include <memory>
#include <string>

#include "module/tool.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "publishing/pipeline/publish_options.h"
#include "publishing/pipeline/sd_publisher.h"

namespace zandrel {

// The server's tool that publishes an uploaded service definition: it finds the definition (by its upload ID, or the
// options' "sdFullPath" or "sourceUrl"), reads its manifest, refuses one made for the retired runtime, runs the
// publisher of its type, and answers the service's URLs and the publisher's result document. The upload is removed
// afterwards, unless the setting "KeepPublishedSD" is on; a downloaded copy is deleted.
class GPPublishServiceDefinition final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPPublishServiceDefinition", "{A471292C-B2E0-412A-89D6-669A1F1F891C}"_guid,
                                    /*names_error_source=*/true};

  explicit GPPublishServiceDefinition(IUnknown* outer)
      : Tool(outer, kClass, {"PublishServiceDefinition", "Publish an uploaded service definition", kServerToolbox}) {}

 private:
  // Where the definition came from, and what is to be removed after the run.
  struct DefinitionSource {
    FileSystemPath path;
    FileSystemPath downloaded;  // Deleted at the end; empty unless this run downloaded it.
    std::string upload_id;      // Removed at the end; empty unless it came from the uploads.
  };

  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  HRESULT SelfConnect();
  HRESULT GetInputSDFileInfo(const std::string& sd_id, const PublishOptions& options, DefinitionSource& source);
  HRESULT GetServiceManifest(ServerMsgMgr& msg_mgr, const std::string& sd_id, const PublishOptions& options,
                             DefinitionSource& source, ServiceManifest& manifest);
  bool PassesRuntimeCheck(const ServiceManifest& manifest, const PublishOptions& options, IGPMessages& messages) const;
  HRESULT Publish(ServerMsgMgr& msg_mgr, const DefinitionSource& source, std::shared_ptr<ServiceManifest> manifest,
                  const std::string& config_overwrite, const PublishOptions& options, JsonObject& result);

  ServerAdmin admin_;
  bool is_tarrowind_ = false;
  FileSystemPath scratch_;
};

// The publisher of a service type, built with what every publisher is built with. E_FAIL, with a sentence, for a type
// that has no publisher here.
HRESULT CreatePublisher(std::string_view type, ServerMsgMgr* msg_mgr, const ServerConnection& connection,
                        const FileSystemPath& work_folder, std::unique_ptr<SDPublisher>& publisher);

}  // namespace zandrel
