#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/zip.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

using PackageEntries = std::vector<std::pair<std::string, std::string>>;

// A package handler of the given kind, with messages of its own, that works in the test's folder "work".
template <class Handler>
class WorkFolderHandler : public Handler {
 public:
  explicit WorkFolderHandler(const TestServer& server)
      : Handler(&messages_, TestFolder() / "work", server.Connection()) {
    EXPECT_OK((TestFolder() / "work").CreateDirectories());
  }

 private:
  ServerMsgMgr messages_;
};

// A test against a server that it has entered, whose cache directory it knows.
class PackageDeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Enter();
    ServerDirectory cache;
    ASSERT_OK(server_.Admin().GetServerDirectory(ServerDirectoryType::kCache, cache));
    cache_directory_ = cache.physical_path;
  }

  const TestServer server_;
  FileSystemPath cache_directory_;
};

// A package of stored entries, as the exporters write them.
inline FileSystemPath WritePackage(const FileSystemPath& path, const PackageEntries& entries,
                                   ZipMethod method = ZipMethod::kStored) {
  ZipWriter writer;
  EXPECT_OK(path.Parent().CreateDirectories());
  EXPECT_OK(writer.Open(path));
  for (const auto& [name, content] : entries) EXPECT_OK(writer.Add(name, content, method));
  EXPECT_OK(writer.Commit());
  return path;
}

// An item of the admin's whose data is the package, and the URL of its data.
inline std::string AddPackageItem(const TestServer& server, const FileSystemPath& package, std::string& data_url) {
  MultipartForm form;
  form.AddValuePart("title", package.FileName());
  form.AddValuePart("type", "Package");
  form.AddValuePart("f", "json");
  form.AddFilePart("file", package);
  JsonObject reply;
  EXPECT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, reply));
  const std::string id = reply["id"].Text();
  data_url = server.SharingUrl() + "/content/items/" + id + "/data";
  return id;
}

// The range table that the portal wrote for an item.
inline std::string RangeTableOf(const TestServer& server, const std::string& id) {
  std::string table;
  EXPECT_OK(server.Rest().GetBytes(server.SharingUrl() + "/content/items/" + id + "/info/pkgmetadata.txt", table));
  return table;
}

// Replaces an item's range table, as a portal might write one.
inline void ReplaceRangeTable(const TestServer& server, const std::string& id, const std::string& table) {
  MultipartForm form;
  form.AddValuePart("f", "json");
  form.AddFilePart("file1", WriteTestFile("table/pkgmetadata.txt", table), "text/plain");
  JsonObject reply;
  EXPECT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/items/" + id + "/updateInfo", form,
                                        reply));
}

// The publish options of a deployment into a folder, with the item of the new service.
inline JsonObject DeployOptions(const std::string& folder, const std::string& type) {
  return {{"targetFolder", folder},
          {"servicesPortalInfo", JsonArray{JsonObject{{"type", type}, {"itemId", "newitem1"}}}}};
}

// A file of a service's cache in the server's managed object store, which the configuration names as its store.
inline std::string ReadFromManagedStore(const TestServer& server, const ServiceConfiguration& configuration,
                                        const std::string& file) {
  DataStoreItem store_item;
  EXPECT_OK(server.Admin().GetManagedObjectStore4Tiles(store_item));
  EXPECT_EQ(configuration.Property("cacheStoreId"), store_item.Id());
  std::shared_ptr<CloudStore> store;
  EXPECT_OK(CloudStore::Open(store_item, store));
  std::string bytes;
  if (store) EXPECT_OK(store->Read(configuration.Property("pathInCachedStore") + "/" + file, bytes));
  return bytes;
}

// Every file below a folder, relative to it, for a look at what a run left.
inline std::vector<std::string> FilesBelow(const FileSystemPath& folder) {
  std::vector<std::string> files;
  std::vector<FileSystemPath> entries;
  if (FAILED(folder.List(entries))) return files;
  for (const FileSystemPath& entry : entries) {
    if (entry.IsDirectory()) {
      for (const std::string& below : FilesBelow(entry)) files.push_back(entry.FileName() + "/" + below);
    } else {
      files.push_back(entry.FileName());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace zandrel
