#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_draft.h"
#include "portal/archive/archive_writer.h"
#include "publishing/pipeline/sd_publisher.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// A publisher of map services that does only what every publisher must, and records which hooks ran, for the tests
// of the pipeline. Its service draws the sample map from the definition's own copy.
namespace zandrel {

class RecordingPublisher : public SDPublisher {
 public:
  using SDPublisher::SDPublisher;

  std::vector<std::string> hooks;
  // Each hook named here fails with E_FAIL.
  std::vector<std::string> failing;
  bool cached = false;
  bool keeps_cache = false;
  bool zipped = false;

  HRESULT DoPreProcessManifest() override {
    return Record("DoPreProcessManifest", SDPublisher::DoPreProcessManifest());
  }
  HRESULT DoCacheManifestValues() override { return Record("DoCacheManifestValues"); }
  HRESULT DoGetManagedStores() override { return Record("DoGetManagedStores"); }
  HRESULT DoSaveReplacedServiceInfo() override { return Record("DoSaveReplacedServiceInfo"); }
  HRESULT DoAfterSDExtraction() override { return Record("DoAfterSDExtraction"); }
  HRESULT DoUpdateConfiguration(ServiceConfiguration& configuration) override {
    RETURN_IF_FAILED(Record("DoUpdateConfiguration"));
    return SetResourcePathInConfiguration(*sd_mapping_, configuration, service_.type);
  }
  bool DoNeedsZippedInputFolderInTarrowind() override { return zipped; }
  HRESULT DoUpdateGisResPathForTarrowind(ServiceConfiguration&) override {
    return Record("DoUpdateGisResPathForTarrowind");
  }
  void DoAfterCreateConfiguration() override { IgnoreFailure(Record("DoAfterCreateConfiguration")); }
  HRESULT DoAfterCreateService() override { return Record("DoAfterCreateService"); }
  HRESULT DoUpdateItemInfo(TypeKeywordSet& keywords) override {
    keywords.insert("Recorded");
    return Record("DoUpdateItemInfo");
  }
  HRESULT DoUpdatePortalServiceItem() override { return Record("DoUpdatePortalServiceItem"); }
  HRESULT DoReleaseServiceObjects() override { return Record("DoReleaseServiceObjects"); }
  HRESULT DoDeleteInputFolderData(const FileSystemPath& folder) override {
    deleted_data_of.push_back(folder);
    return Record("DoDeleteInputFolderData");
  }
  bool DoIsCached() override { return cached; }
  bool DoIsCachedKeepingExistingCache() override { return cached && keeps_cache; }
  bool DoKeepsExistingCache() override { return keeps_cache; }

  std::vector<FileSystemPath> deleted_data_of;

 private:
  HRESULT Record(const std::string& hook, HRESULT hr = S_OK) {
    hooks.push_back(hook);
    if (std::ranges::find(failing, hook) != failing.end()) return Fail(E_FAIL, "{} was told to fail.", hook);
    return hr;
  }
};

// A staged map service definition: the sample map and its data in the package, with the item information that
// staging writes.
struct Definition {
  ServiceManifest manifest;
  // Changes the files of the package before it is packed; given its root.
  std::function<void(const FileSystemPath&)> edit;

  static Definition Map(const std::string& name, const std::string& folder = {}) {
    Definition definition;
    ServiceManifest& manifest = definition.manifest;
    manifest = ServiceDraft::Create(name, folder, "MapServer", ServerType::kServer).Manifest();
    manifest.kind = ManifestKind::kStaged;
    manifest.host_name = "publisher-machine";
    manifest.resources.front().in_package_path = "p30/sample.msd";
    manifest.item_info = ItemInfo{.name = name,
                                  .title = name,
                                  .type = "Service Definition",
                                  .type_keywords = {"Service Definition", ".sd", "map service"},
                                  .tags = {"town"}};
    return definition;
  }

  FileSystemPath Write(const std::string& file_name) const {
    const FileSystemPath root = TestFolder() / "staged" / file_name;
    EXPECT_OK(root.DeleteTree());
    EXPECT_OK(root.CreateDirectories());
    EXPECT_OK(WriteServiceDefinitionFiles(root, manifest));
    WriteSampleMap(root / "p30");
    EXPECT_OK((root / "kelminfo/metadata").CreateDirectories());
    EXPECT_OK((root / "kelminfo/metadata/metadata.xml").Write("<metadata/>"));
    if (edit) edit(root);
    std::vector<FileSystemPath> files;
    EXPECT_OK(root.ListFilesRecursively(files));
    const FileSystemPath sd = TestFolder() / "uploads" / file_name;
    EXPECT_OK(sd.Parent().CreateDirectories());
    kelmSevenZip::C7ZipWriter writer;
    EXPECT_OK(writer.CreateArchive(sd));
    EXPECT_OK(writer.CompressFiles(files, root, kelmSevenZip::ArchiveFormat::k7z));
    return sd;
  }
};

// One publish through the pipeline, as the publishing tool makes it.
struct PublishRun {
  ComPtr<IGPMessages> messages = NewGPMessages();
  ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
  ServerMsgMgr msg_mgr{messages.Get(), cancel.Get()};
  PublishOptions options;
  std::unique_ptr<RecordingPublisher> publisher;
  JsonObject result;

  PublishRun(const TestServer& server, const Definition& definition, const std::string& file_name = "town.sd",
             const std::string& options_text = {}) {
    EXPECT_OK(ParsePublishOptions(options, options_text));
    publisher = std::make_unique<RecordingPublisher>(&msg_mgr, server.Connection(), TestFolder() / "work");
    publisher->sd_full_path_ = definition.Write(file_name);
    publisher->manifest_ = std::make_shared<ServiceManifest>(definition.manifest);
    publisher->options_ = &options;
  }

  HRESULT Publish() { return publisher->Publish(result); }
  bool HasMessage(int code) const {
    for (const GPMessage& message : messages->All()) {
      if (message.code == code) return true;
    }
    return false;
  }
};

}  // namespace zandrel
