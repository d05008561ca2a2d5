#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2e/staged_drafts.h"
#include "platform/framework/text/text.h"
#include "server_publishing.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// Publishes of map service definitions by the server's job, cancelled while the job is held at one of its steps: a new
// service, and the replacement of one on premises. A job cancelled before the new service stands whole takes back what
// it made and ends cancelled; one cancelled later ends succeeded, with its results. What stands and what the status
// says agree: never a service with a cancelled status.
namespace zandrel {
namespace {

constexpr std::string_view kName = "City/Town";
constexpr std::string_view kType = ServiceType::kMapServer;
constexpr int kTries = 30;

class CancelledPublishes : public ::testing::Test {
 protected:
  // Waits a fifth of their length, not a hundredth: the pause before a new service starts, and the one after an old
  // one stops, are long enough to hold a job in.
  CancelledPublishes() : server_({}, {"ZANDREL_TIME_SCALE=0.2"}) {}

  // A map of the sample data whose layer "Wells" is named `wells`, which tells which definition a service serves.
  static FileSystemPath Stage(const std::string& wells, bool replaces) {
    const FileSystemPath map = WriteSampleMap(TestFolder() / "data" / wells);
    std::string text;
    EXPECT_OK(map.Read(text));
    EXPECT_OK(map.Write(ReplaceAll(text, "\"Wells\"", "\"" + wells + "\"")));
    ServiceDraft draft = MapServiceDraft("Town", "City", map, false);
    draft.Manifest().overwrite = replaces;
    return StageDraft(draft, TestFolder() / "drafts" / (wells + ".sddraft"));
  }

  std::string Submit(const FileSystemPath& sd) const {
    std::string job;
    EXPECT_OK(tools_.SubmitJob("PublishServiceDefinition", {UploadDefinition(server_, sd)}, job));
    return job;
  }

  bool IsOpen(const std::string& job) const {
    JobStatus status = JobStatus::kNew;
    return SUCCEEDED(tools_.GetJobStatus(job, status)) && IsUnderway(status);
  }

  // A job that `submit` makes, with its workers stopped once `reached` is true; empty when each of the tries ended
  // first. `reset` puts back what a try that ended left before the next.
  std::string Hold(const std::function<std::string()>& submit, const std::function<bool()>& reached,
                   const std::function<void()>& reset) const {
    for (int tried = 0; tried < kTries; ++tried) {
      const std::string job = submit();
      if (Eventually([&] { return reached() || !IsOpen(job); }) && reached() && server_.HoldWorkersOf(job)) return job;
      server_.WaitForJob(job);
      reset();
    }
    return {};
  }

  // Cancels the held job, lets its workers go on, and waits for its end.
  JobOutcome CancelHeld(const std::string& job) const {
    EXPECT_OK(tools_.CancelJob(job));
    for (const pid_t worker : server_.WorkerIds()) kill(worker, SIGCONT);
    return server_.WaitForJob(job);
  }

  bool Exists(std::string_view name = kName) const {
    bool exists = false;
    EXPECT_OK(server_.Admin().ServiceExists(name, kType, exists));
    return exists;
  }

  bool Started() const {
    ServiceStatus status;
    if (FAILED(server_.Admin().GetConfigurationStatus(kName, kType, status))) {
      ClearErrorInfo();
      return false;
    }
    return status.started;
  }

  // The services of the folder City, which holds a replaced service under a stamped name while it is backed up.
  std::vector<std::string> ServicesOfCity() const {
    std::vector<std::string> names;
    for (const JsonValue& service : server_.Get(server_.AdminUrl() + "/services/City")["services"].Elements()) {
      names.push_back(service["serviceName"].Text());
    }
    std::ranges::sort(names);
    return names;
  }

  bool BackupExists() const {
    return std::ranges::any_of(ServicesOfCity(), [](const std::string& name) { return name.starts_with("Town_"); });
  }

  // Those services and the input folders of City's services.
  std::string Inventory() const {
    std::vector<FileSystemPath> entries;
    IgnoreFailure((server_.Root() / "directories/tolvarinput/City").List(entries));
    std::vector<std::string> names = ServicesOfCity();
    for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
    return Join(names, "\n");
  }

  // The name of the service's first layer, and its count of rows; "(no answer)" when it does not answer.
  std::string Served() const {
    JsonObject service;
    JsonObject rows;
    const std::string url = fmt::format("{}/services/{}/{}", server_.RestUrl(), kName, kType);
    if (FAILED(server_.Rest().Get(url, service, {{"f", "json"}})) ||
        FAILED(server_.Rest().Get(url + "/0/query", rows, {{"where", "1=1"}, {"returnCountOnly", "true"}}))) {
      ClearErrorInfo();
      return "(no answer)";
    }
    return fmt::format("{}: {}", service["layers"].Elements()[0]["name"].Text(), rows["count"].Text());
  }

  void Delete() const {
    if (Exists()) EXPECT_OK(server_.Admin().DeleteConfiguration(kName, kType));
  }

  TestServer server_;
  GPServer tools_ = server_.SystemService("PublishingTools");
};

// A step of a publish that a job is held at, and whether a job held there has yet to make the new service, so that it
// must see the cancel before the service stands.
struct HeldStep {
  const char* name;
  std::function<bool()> reached;
  bool before_service;
};

TEST_F(CancelledPublishes, ANewServiceCancelledAtAStepIsTakenBackOrStandsWithASucceededJob) {
  const FileSystemPath sd = Stage("Wells", false);
  const FileSystemPath input = server_.Root() / "directories/tolvarinput/City/Town.MapServer";
  const HeldStep steps[] = {
      {"copying the definition and its data", [&] { return input.IsDirectory() && !Exists(); }, true},
      {"created, not yet started", [&] { return Exists() && !Started(); }, false},
      {"started", [&] { return Started(); }, false},
  };
  for (const HeldStep& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string job = Hold([&] { return Submit(sd); }, step.reached, [&] { Delete(); });
    ASSERT_FALSE(job.empty()) << "No job was held there.\n" << server_.Log();
    const bool before_service = step.before_service && !Exists();
    const JobOutcome outcome = CancelHeld(job);
    if (before_service) EXPECT_EQ(outcome.status, JobStatus::kCancelled) << outcome.messages;
    if (outcome.status == JobStatus::kCancelled) {
      EXPECT_FALSE(Exists());
      EXPECT_FALSE(input.Exists());
    } else {
      ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
      EXPECT_FALSE(outcome.results.empty());
      EXPECT_TRUE(Started());
      EXPECT_EQ(Served(), "Wells: 3");
    }
    Delete();
  }
}

// The old service is stopped, then renamed aside while the new one is made, and deleted once that one stands.
TEST_F(CancelledPublishes, AReplacementCancelledAtAStepPutsTheOldServiceBackOrStandsWithASucceededJob) {
  const FileSystemPath old_sd = Stage("OldWells", true);
  const FileSystemPath new_sd = Stage("NewWells", true);
  UploadAndPublish(server_, old_sd);
  const std::string old_served = Served();
  ASSERT_EQ(old_served, "OldWells: 3");
  const std::string before = Inventory();
  // Each try replaces the definition that the service serves with the other.
  std::string serving = old_served;
  // Whether the service that a try replaces has stopped: the one that starts then is the new one.
  bool stopped = false;
  const auto submit = [&] {
    stopped = false;
    return Submit(serving == old_served ? new_sd : old_sd);
  };
  const auto reset = [&] { serving = Served(); };
  const HeldStep steps[] = {
      {"the old service stopped", [&] { return Exists() && !Started() && !BackupExists(); }, true},
      {"the old service renamed aside", [&] { return BackupExists() && !Exists(); }, true},
      {"the new service created, not yet started", [&] { return BackupExists() && Exists() && !Started(); }, false},
      {"the new service started",
       [&] {
         const bool started = Started();
         stopped = stopped || !started;
         return stopped && started;
       },
       false},
  };
  for (const HeldStep& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string job = Hold(submit, step.reached, reset);
    ASSERT_FALSE(job.empty()) << "No job was held there.\n" << server_.Log();
    const bool before_service = step.before_service && !(BackupExists() && Exists());
    const std::string replaced = serving;
    const std::string replacing = serving == old_served ? "NewWells: 3" : old_served;
    const JobOutcome outcome = CancelHeld(job);
    if (before_service) EXPECT_EQ(outcome.status, JobStatus::kCancelled) << outcome.messages;
    if (outcome.status == JobStatus::kCancelled) {
      EXPECT_EQ(Served(), replaced);
    } else {
      ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
      EXPECT_FALSE(outcome.results.empty());
      EXPECT_EQ(Served(), replacing);
    }
    EXPECT_TRUE(Started());
    EXPECT_EQ(Inventory(), before);
    reset();
  }
}

// A CSV item published through the portal as a hosted feature service, whose job is cancelled once the service
// exists: the service item says what became of it, "completed" over a service that stands, "failed" with none.
TEST_F(CancelledPublishes, APortalPublishCancelledOnceItsServiceExistsHasAnItemThatSaysWhatStands) {
  const std::string user_url = server_.SharingUrl() + "/content/users/admin";
  const std::string source =
      server_
          .Post(user_url + "/addItem",
                {{"title", "Wells"}, {"type", "CSV"}, {"text", "name,x,y\nA,10,50\nB,11,51\n"}})["id"]
          .Text();
  JsonObject parameters = server_
                              .Post(server_.SharingUrl() + "/content/features/analyze",
                                    {{"itemid", source}, {"filetype", "csv"}})["publishParameters"]
                              .Members();
  // Each try publishes a service of its own name.
  int tries = 0;
  std::string name;
  std::string item;
  const auto exists = [&] {
    bool found = false;
    EXPECT_OK(server_.Admin().ServiceExists("Hosted/" + name, ServiceType::kFeatureServer, found));
    return found;
  };
  const auto submit = [&] {
    name = fmt::format("Wells{}", ++tries);
    parameters.Set("name", name);
    const JsonValue published =
        server_
            .Post(user_url + "/publish",
                  {{"itemId", source}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}})["services"]
            .Elements()[0];
    item = published["serviceItemId"].Text();
    return published["jobId"].Text();
  };
  const std::string job = Hold(submit, exists, [] {});
  ASSERT_FALSE(job.empty()) << "No job was held there.\n" << server_.Log();
  const JobOutcome outcome = CancelHeld(job);
  JsonObject status;
  ASSERT_OK(AwaitItemStatus(server_.Rest(), server_.SharingUrl(), item, status));
  if (outcome.status == JobStatus::kCancelled) {
    EXPECT_EQ(status["status"].Text(), "failed");
    EXPECT_FALSE(exists());
  } else {
    ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
    EXPECT_EQ(status["status"].Text(), "completed");
    EXPECT_TRUE(exists());
  }
}

}  // namespace
}  // namespace zandrel
