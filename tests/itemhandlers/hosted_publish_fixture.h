#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "portal/client/portal_client.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

// What the tests of the handlers that publish hosted feature services share: a server with a user, the service items
// the portal's publish makes, and the services exported back to files.
namespace zandrel {

// The names of the fields in a layer's or table's "fields".
inline std::vector<std::string> FieldNames(const JsonValue& fields) {
  std::vector<std::string> names;
  for (const JsonValue& field : fields.Elements()) names.push_back(field["name"].Text());
  return names;
}

// The values of one field of every feature that `ogrinfo` shows, in order.
inline std::vector<std::string> OgrValues(const std::string& info, const std::string& field, const std::string& type) {
  std::vector<std::string> values;
  const std::string key = "  " + field + " (" + type + ") = ";
  for (size_t at = info.find(key); at != std::string::npos; at = info.find(key, at + 1)) {
    const size_t from = at + key.size();
    values.push_back(info.substr(from, info.find('\n', from) - from));
  }
  return values;
}

// Three addresses in Oxford with their points, as a geocode service's reference data.
constexpr const char* kOxfordAddresses = R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [-1.2577, 51.752]},
   "properties": {"Address": "1 High Street", "City": "Oxford"}},
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [-1.2601, 51.7546]},
   "properties": {"Address": "12 Broad Street", "City": "Oxford"}},
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [-1.25, 51.75]},
   "properties": {"Address": "3 Mill Lane", "City": "Oxford"}}]})";

// A geocode service "Streets" over the Oxford addresses that takes two addresses a batch, and its URL.
inline std::string CreateOxfordGeocoder(TestServer& server) {
  return server.CreateService(
      "Streets", "GeocodeServer",
      {{"properties", JsonObject{{"path", WriteTestFile("reference/addresses.geojson", kOxfordAddresses).Text()},
                                 {"SuggestedBatchSize", "2"}}}});
}

class HostedPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    token_ = server_->CreateUser("ann");
    server_->Enter();
    ASSERT_OK(LoadToolLibrary());
  }

  // A new service item of that name with the publish parameters in its information, as the portal's publish makes
  // one, and the publish options that name it.
  JsonObject NewServiceItem(const std::string& name, const JsonObject& parameters) {
    const std::string item = server_
                                 ->Post(server_->SharingUrl() + "/content/users/admin/addItem",
                                        {{"title", name}, {"type", "Feature Service"}})["id"]
                                 .Text();
    const FileSystemPath file = TestFolder() / item / "publishParameters.json";
    EXPECT_OK(file.Parent().CreateDirectories());
    EXPECT_OK(file.Write(parameters.ToString()));
    PortalClient portal;
    EXPECT_OK(portal.Initialize()) << GetErrorDescription();
    EXPECT_OK(portal.UpdateItemInfoFile(portal.BuildUserItemUrl("", item), file, "application/octet-stream"))
        << GetErrorDescription();
    return {{"publishedThroughPortal", true},
            {"targetFolder", "Hosted"},
            {"servicesPortalInfo",
             JsonArray{JsonObject{{"type", "FeatureServer"}, {"itemId", item}, {"serviceUrl", ServiceUrl(name)}}}}};
  }

  std::string ServiceUrl(const std::string& name) const {
    return server_->RestUrl() + "/services/Hosted/" + name + "/FeatureServer";
  }

  // The hosted service exported to a GeoPackage, as `ogrinfo -al` shows it.
  std::string Exported(const std::string& service) {
    const std::string out =
        server_
            ->Post(server_->SharingUrl() + "/content/users/ann/addItem",
                   {{"title", service + "Export" + std::to_string(++exports_)}, {"type", "GeoPackage"}})["id"]
            .Text();
    const JsonObject options{
        {"dataOnly", true},
        {"dataFormat", "GeoPackage"},
        {"portalInfo", JsonObject{{"exportItemId", out}, {"exporterUser", "ann"}, {"exporterToken", token_}}}};
    const ToolOutcome outcome =
        server_->RunInside("ExportService", {"serviceName=" + service, "serviceType=FeatureServer",
                                             "serviceFolder=Hosted", "exportOptions=" + options.ToString()});
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
    const FileSystemPath file = TestFolder() / (out + ".gpkg");
    EXPECT_OK(server_->Rest().Download(server_->SharingUrl() + "/content/items/" + out + "/data", file));
    return RunProgram({"ogrinfo", "-ro", "-al", "-q", file.Native()}).out;
  }

  // A new work folder for a handler.
  FileSystemPath NewWorkFolder() {
    const FileSystemPath folder = TestFolder() / ("work" + std::to_string(++folders_));
    EXPECT_OK(folder.CreateDirectories());
    return folder;
  }

  std::unique_ptr<TestServer> server_;
  std::string token_;
  ServerMsgMgr messages_;

 private:
  int exports_ = 0;
  int folders_ = 0;
};

}  // namespace zandrel
