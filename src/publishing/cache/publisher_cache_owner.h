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
  ServiceManifest& Manifest() override { return *publisher_.m_manifest; }
  ServiceConfiguration& Configuration() override { return publisher_.m_serverConfig; }
  ISDMapping* Mapping() override { return publisher_.m_sdMapping.Get(); }
  FileSystemPath ScratchFolder() const override { return publisher_.m_workFolder; }
  bool IsTarrowind() const override { return publisher_.m_isTarrowind; }
  bool ReplacesExistingService() const override { return publisher_.m_isReplacement; }
  bool BuildInitialCache() const override { return publisher_.Options().buildInitialCache; }
  bool PublishedThroughPortal() const override { return publisher_.Options().publishedThroughPortal; }
  // The server's cache directories, as the pipeline read them.
  HRESULT CheckServerFolder(std::string_view property, std::string_view virtual_property, bool& used_default) override {
    return publisher_.CheckServerFolder(publisher_.m_cacheDirs, property, virtual_property, used_default);
  }
  HRESULT AdminUpload(const FileSystemPath& file, std::string_view folder) override {
    return publisher_.DoAdminUpload(file, folder);
  }

 private:
  SDPublisher& publisher_;
};

}  // namespace zandrel
