#pragma once

#include "publishing/cache/cached_service_owner.h"
#include "publishing/pipeline/sd_publisher.h"

namespace zandrel {

// A publisher of the pipeline, as its cache helper sees it. The map publisher derives from this to say whether its
// definition is a feature service and goes to the relational back end.
class PublisherCacheOwner : public CachedServiceOwner {
 public:
  explicit PublisherCacheOwner(SDPublisher& publisher) : publisher_(publisher) {}

  const ServerAdmin& Admin() const override;
  const ServerMsgMgr& MessageManager() const override;
  ServiceManifest& Manifest() override { return *publisher_.manifest_; }
  ServiceConfiguration& Configuration() override { return publisher_.server_config_; }
  ISDMapping* Mapping() override { return publisher_.sd_mapping_.Get(); }
  FileSystemPath ScratchFolder() const override { return publisher_.work_folder_; }
  bool IsTarrowind() const override { return publisher_.is_tarrowind_; }
  bool ReplacesExistingService() const override { return publisher_.is_replacement_; }
  bool BuildInitialCache() const override { return publisher_.Options().buildInitialCache; }
  bool PublishedThroughPortal() const override { return publisher_.Options().publishedThroughPortal; }
  // The server's cache directories, as the pipeline read them.
  HRESULT CheckServerFolder(std::string_view property, std::string_view virtual_property, bool& used_default) override {
    return publisher_.CheckServerFolder(publisher_.server_dirs_.cache, property, virtual_property, used_default);
  }
  HRESULT AdminUpload(const FileSystemPath& file, std::string_view folder) override {
    return publisher_.DoAdminUpload(file, folder);
  }

 private:
  SDPublisher& publisher_;
};

}  // namespace zandrel
