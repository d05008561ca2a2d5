#pragma once

#include <string>

#include "itemhandlers/handler_factory.h"
#include "module/tool.h"
#include "platform/client/admin/server_admin.h"

namespace zandrel {

// The hosting server's tool that turns a portal item into a hosted service. A service definition is published as it
// is, a hosted feature service gives a derived service, a map service is refused, and every other kind of item goes to
// the handler of its file type, which stages and publishes it or deploys the package where it lies.
class GPPublishPortalService final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPPublishPortalService", "{550406F7-2CAD-4780-A959-68A71A9CEFAF}"_guid,
                                    /*names_error_source=*/true};

  explicit GPPublishPortalService(IUnknown* outer)
      : Tool(outer, kClass, {"PublishPortalService", "Publish a portal item as a hosted service", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  HRESULT SelfConnect();
  void LogPublishInputs(const JsonObject& options, const std::string& parameters_text, const std::string& upload_id,
                        const std::string& file_type) const;
  HRESULT FetchServiceDefinition(JsonObject& options, IGPMessages& messages);
  HRESULT GetServerDirectoryPath(FileSystemPath& path) const;
  HRESULT DownloadSD(const std::string& url, FileSystemPath& path, bool& refused) const;
  bool SDUses10Runtime(const FileSystemPath& path) const;
  void WarnOfServiceNotStarted(const std::string& result, IGPMessages& messages) const;
  // The service definition and the feature service have roads of their own; every other type has its handler.
  static HRESULT PublishByType(const PublishHandlerRequest& request, const HandlerContext& context,
                               std::string& result);
  // The service definition handler publishes the item that was downloaded for it, without `Init`.
  static HRESULT PublishServiceDefinition(const PublishHandlerRequest& request, const HandlerContext& context,
                                          std::string& result);

  ServerAdmin admin_;
  bool is_tarrowind_ = false;
  FileSystemPath work_folder_;
};

}  // namespace zandrel
