#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <thread>
#include <vector>

#include "platform/framework/text/text.h"
#include "staged_drafts.h"
#include "support/hosted_town.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// Clients that publish one name at once: one of them makes the service, the others are refused and leave nothing.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

constexpr int kClients = 10;
constexpr int kTrials = 20;
constexpr int kRows = 200;

// Runs `publish` on `kClients` threads that start together, and gives what each gave.
template <class Outcome>
std::vector<Outcome> AtOnce(const std::function<Outcome()>& publish) {
  std::vector<Outcome> outcomes(kClients);
  std::latch start(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      start.arrive_and_wait();
      outcomes[i] = publish();
    });
  }
  for (std::thread& client : clients) client.join();
  return outcomes;
}

// One upload made the service; each of the others was refused, as the service exists already.
void ExpectOneMadeAndTheOthersRefused(const std::vector<ToolOutcome>& outcomes) {
  int made = 0;
  for (const ToolOutcome& outcome : outcomes) {
    if (outcome.Succeeded()) {
      ++made;
    } else {
      EXPECT_THAT(outcome.Messages("error"),
                  ::testing::AnyOf(HasSubstr("exists already"), HasSubstr("Service already exists")));
    }
  }
  EXPECT_EQ(made, 1);
}

class PublishAtOnce : public ::testing::Test {
 protected:
  // The rows that layer 0 of a service answers, or -1 when it does not answer.
  int Rows(const std::string& service) const {
    JsonObject reply;
    const HRESULT hr = server_.Rest().Get(server_.RestUrl() + "/services/" + service + "/0/query", reply,
                                          {{"where", "1=1"}, {"returnCountOnly", "true"}});
    ClearErrorInfo();
    return SUCCEEDED(hr) ? static_cast<int>(reply["count"].AsInt().value_or(-1)) : -1;
  }

  // Every service of the server but the system's, "folder/name.type", in order.
  std::vector<std::string> Services() const {
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server_.Admin().ListServices(services));
    std::vector<std::string> listed;
    for (const ServiceListEntry& service : services) {
      if (!StartsWithNoCase(service.name, "System/") && !StartsWithNoCase(service.name, "Utilities/")) {
        listed.push_back(fmt::format("{}.{}", service.name, service.type));
      }
    }
    std::ranges::sort(listed);
    return listed;
  }

  // What lies in the server's input directory, at its top and in its folder of hosted services.
  std::vector<std::string> InputFolders() const {
    std::vector<std::string> listed;
    for (const JsonValue& directory :
         server_.Get(server_.AdminUrl() + "/system/directories")["directories"].Elements()) {
      if (directory["directoryType"].Text() != "INPUT") continue;
      const FileSystemPath input(directory["physicalPath"].Text());
      for (const FileSystemPath& folder : {input, input / "Hosted"}) {
        std::vector<FileSystemPath> entries;
        IgnoreFailure(folder.List(entries));
        for (const FileSystemPath& entry : entries) listed.push_back(entry.FileName());
      }
    }
    std::ranges::sort(listed);
    return listed;
  }

  // The tables of the managed database.
  std::string ManagedTables() const {
    return RunProgram({"sqlite3", (server_.Root() / "data/managed.gpkg").Text(),
                       "SELECT table_name FROM gpkg_contents ORDER BY 1"})
        .out;
  }

  const TestServer server_{{{"instances", 5}}};
};

// Ten publishes of one name through the portal, twenty times: one service with its rows, and beside it no item, no
// input folder and no table of the others, which are refused as the name exists already.
TEST_F(PublishAtOnce, ThroughThePortalOneMakesTheServiceAndTheOthersAreRefused) {
  std::string csv = "name,x,y\n";
  for (int i = 0; i < kRows; ++i) csv += fmt::format("p{},{}.5,{}.25\n", i, i % 90, i % 45);
  const std::string sharing = server_.SharingUrl();
  const JsonObject added =
      server_.Post(sharing + "/content/users/admin/addItem", {{"title", "Points"}, {"type", "CSV"}, {"text", csv}});
  const JsonObject analysed = server_
                                  .Post(sharing + "/content/features/analyze",
                                        {{"itemid", added["id"].Text()}, {"filetype", "csv"}})["publishParameters"]
                                  .Members();

  std::vector<std::string> expected_services;
  std::vector<std::string> expected_folders{"Hosted"};
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const std::string name = fmt::format("Together{}", trial);
    JsonObject parameters = analysed.Clone();
    parameters.Set("name", name);
    struct Outcome {
      HRESULT hr = E_FAIL;
      std::string message;
    };
    const std::vector<Outcome> outcomes = AtOnce<Outcome>([&] {
      JsonObject published;
      Outcome outcome;
      outcome.hr = PublishAndWait(
          server_.Rest(), sharing + "/content/users/admin/publish",
          {{"itemId", added["id"].Text()}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}},
          published);
      outcome.message = GetErrorDescription();
      return outcome;
    });
    int made = 0;
    for (const Outcome& outcome : outcomes) {
      if (SUCCEEDED(outcome.hr)) {
        ++made;
      } else {
        EXPECT_THAT(outcome.message, HasSubstr("exists already"));
      }
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(Rows("Hosted/" + name + "/FeatureServer"), kRows);
    expected_services.push_back(fmt::format("Hosted/{}.FeatureServer", name));
    expected_folders.push_back(name + ".FeatureServer");
  }
  std::ranges::sort(expected_services);
  std::ranges::sort(expected_folders);
  EXPECT_EQ(Services(), expected_services);
  std::vector<JsonObject> items;
  for (const JsonValue& item : server_.Get(sharing + "/content/users/admin")["items"].Elements()) {
    if (item["type"].Text() == "Feature Service") items.push_back(item.Members());
  }
  EXPECT_EQ(items.size(), static_cast<size_t>(kTrials));
  EXPECT_EQ(DelimitedList(ManagedTables(), '\n').size(), static_cast<size_t>(kTrials)) << ManagedTables();
  EXPECT_EQ(InputFolders(), expected_folders);
}

// Ten uploads of one definition to the server, twenty times: one service that answers, and no other service or input
// folder; the others are refused as the name exists already, and none takes the service that one made.
TEST_F(PublishAtOnce, ThroughUploadsToTheServerOneMakesTheServiceAndTheOthersAreRefused) {
  WriteSampleMap(TestFolder() / "data");
  const std::string connection = "in_server=" + server_.Root().Text();
  std::vector<std::string> expected_services;
  std::vector<std::string> expected_folders;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const std::string name = fmt::format("Together{}", trial);
    const FileSystemPath sd = StageDraft(MapServiceDraft(name, "", TestFolder() / "data/sample.msd", true),
                                         TestFolder() / fmt::format("out/{}.sddraft", name));
    const std::vector<ToolOutcome> outcomes = AtOnce<ToolOutcome>([&] {
      return server_.Run("UploadServiceDefinition", {"in_sd_file=" + sd.Text(), connection});
    });
    ExpectOneMadeAndTheOthersRefused(outcomes);
    EXPECT_GT(Rows(name + "/MapServer"), 0);
    expected_services.push_back(name + ".MapServer");
    expected_folders.push_back(name + ".MapServer");
  }
  std::ranges::sort(expected_services);
  std::ranges::sort(expected_folders);
  EXPECT_EQ(Services(), expected_services);
  EXPECT_EQ(InputFolders(), expected_folders);
}

// Ten uploads of one definition of a hosted feature service, whose data the publisher copies into the managed database,
// through the portal and to the server, several times: one service with its items and its tables, and nothing of the
// others, which are refused as the name exists already.
TEST_F(PublishAtOnce, ThroughUploadsOfDataByValueOneMakesTheServiceWithItsTablesAndTheOthersAreRefused) {
  constexpr int kByValueTrials = 5;
  constexpr int kTablesOfTown = 4;
  const struct {
    const char* prefix;
    std::string server;
    std::string_view type;  // Of the service that the definition makes there.
  } roads[] = {{"Portal", server_.PortalUrl(), ServiceType::kFeatureServer},
               {"Server", server_.Root().Text(), ServiceType::kMapServer}};
  std::vector<std::string> expected_services;
  for (const auto& road : roads) {
    for (int trial = 0; trial < kByValueTrials; ++trial) {
      const std::string name = fmt::format("{}{}", road.prefix, trial);
      SCOPED_TRACE(name);
      std::string draft = HostedTownDraft();
      for (const std::string_view key : {"serviceName", "title", "name"}) {
        draft = ReplaceAll(draft, fmt::format(R"("{}": "Town")", key), fmt::format(R"("{}": "{}")", key, name));
      }
      const FileSystemPath sd = TestFolder() / fmt::format("out/{}.sd", name);
      StageHostedTown(server_, sd, draft);
      ASSERT_FALSE(HasFatalFailure());
      const std::vector<ToolOutcome> outcomes = AtOnce<ToolOutcome>([&] {
        return server_.Run("UploadServiceDefinition", {"in_sd_file=" + sd.Text(), "in_server=" + road.server});
      });
      ExpectOneMadeAndTheOthersRefused(outcomes);
      EXPECT_GT(Rows(fmt::format("{}/{}", name, road.type)), 0);
      expected_services.push_back(fmt::format("{}.{}", name, road.type));
    }
  }
  std::ranges::sort(expected_services);
  EXPECT_EQ(Services(), expected_services);
  EXPECT_EQ(InputFolders(), expected_services);
  const size_t services = expected_services.size();
  EXPECT_EQ(DelimitedList(ManagedTables(), '\n').size(), kTablesOfTown * services) << ManagedTables();
  // Each service has its item; a definition that the portal published stays as an item of its own.
  std::map<std::string, size_t> items;
  for (const JsonValue& item : server_.Get(server_.SharingUrl() + "/content/users/admin")["items"].Elements()) {
    ++items[item["type"].Text()];
  }
  EXPECT_EQ(items["Feature Service"], services);
  EXPECT_EQ(items["Service Definition"], static_cast<size_t>(kByValueTrials));
}

// Queries of one hosted feature service while CSV publishes write the managed database beside it: every query answers
// with all of the rows, and every publish keeps its own.
TEST_F(PublishAtOnce, QueriesWhilePublishesWriteAllAnswer) {
  constexpr int kPublishes = 6;
  constexpr int kQueryClients = 8;
  constexpr int kLoadRows = 10000;
  std::string csv = "name,x,y\n";
  for (int i = 0; i < kLoadRows; ++i) csv += fmt::format("p{},{}.5,{}.25\n", i, i % 90, i % 45);
  const std::string sharing = server_.SharingUrl();
  const std::string item =
      server_.Post(sharing + "/content/users/admin/addItem", {{"title", "Many"}, {"type", "CSV"}, {"text", csv}})["id"]
          .Text();
  const JsonObject analysed =
      server_.Post(sharing + "/content/features/analyze", {{"itemid", item}, {"filetype", "csv"}})["publishParameters"]
          .Members();
  const auto publish = [&](const std::string& name) {
    JsonObject parameters = analysed.Clone();
    parameters.Set("name", name);
    JsonObject published;
    const HRESULT hr = PublishAndWait(
        server_.Rest(), sharing + "/content/users/admin/publish",
        {{"itemId", item}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}}, published);
    return SUCCEEDED(hr) ? std::string() : GetErrorDescription();
  };
  ASSERT_EQ(publish("Queried"), "");

  std::atomic<int> publishing{kPublishes};
  std::vector<std::string> publish_failures(kPublishes);
  std::vector<std::vector<std::string>> query_failures(kQueryClients);
  std::vector<int> queries(kQueryClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kPublishes; ++i) {
    clients.emplace_back([&, i] {
      publish_failures[i] = publish(fmt::format("Written{}", i));
      --publishing;
    });
  }
  for (int i = 0; i < kQueryClients; ++i) {
    clients.emplace_back([&, i] {
      while (publishing > 0) {
        JsonObject reply;
        const HRESULT hr = server_.Rest().Get(server_.RestUrl() + "/services/Hosted/Queried/FeatureServer/0/query",
                                              reply, {{"where", "1=1"}, {"returnCountOnly", "true"}});
        ++queries[i];
        if (FAILED(hr)) {
          query_failures[i].push_back(GetErrorDescription());
        } else if (reply["count"].AsInt() != kLoadRows) {
          query_failures[i].push_back(reply.ToString());
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kPublishes; ++i) {
    EXPECT_EQ(publish_failures[i], "");
    EXPECT_EQ(Rows(fmt::format("Hosted/Written{}/FeatureServer", i)), kLoadRows);
  }
  int total = 0;
  for (int i = 0; i < kQueryClients; ++i) {
    total += queries[i];
    for (const std::string& failure : query_failures[i]) ADD_FAILURE() << failure;
  }
  EXPECT_GT(total, kQueryClients);
  // A publish sets its item's extent from its rows as the server reads them, once it has written them.
  std::map<std::string, std::string> extents;
  for (const JsonValue& made : server_.Get(sharing + "/content/users/admin")["items"].Elements()) {
    if (made["type"].Text() == "Feature Service") extents[made["title"].Text()] = made["extent"].ToString();
  }
  ASSERT_EQ(extents.size(), static_cast<size_t>(kPublishes + 1));
  EXPECT_THAT(extents["Queried"], HasSubstr("xmin"));
  for (int i = 0; i < kPublishes; ++i) EXPECT_EQ(extents[fmt::format("Written{}", i)], extents["Queried"]) << i;
}

}  // namespace
}  // namespace zandrel
