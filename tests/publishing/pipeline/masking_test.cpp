#include "publishing/pipeline/log_masking.h"
#include "publishing/pipeline/pipeline_fixture.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Masking, HidesPasswordsTokensAndKeysAtAnyDepth) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {
      {R"({"service": {"properties": {"connectionString": "DATABASE=d;USER=u;PASSWORD=s3cret"}}})", "USER=u"},
      {R"({"token": "s3cret", "a": [{"adminPassword": "s3cret"}], "b": "https://h/x?f=json&token=s3cret"})", "f=json"},
      {"SERVER=h;PWD=s3cret;DATABASE=x", "SERVER=h"},
      {"https://h/rest?token=s3cret", "https://h/rest"},
      {R"({"secretKey": "s3cret", "accessKey": "s3cret", "name": "kept"})", "kept"},
  };
  for (const auto& c : cases) {
    const std::string masked = MaskedText(c.text);
    EXPECT_THAT(masked, Not(HasSubstr("s3cret"))) << c.text;
    EXPECT_THAT(masked, HasSubstr(c.kept)) << c.text;
  }
}

// Every line of every level, of the publisher and of the server, and every message of the job.
TEST(Masking, APublishLogsNoPasswordNorToken) {
  const TestServer server;
  server.Enter();
  std::string lines;
  ServerLogger::Redirect([&](const LogRecord& record) { lines += record.tag + " " + record.text + "\n"; });

  Definition definition = Definition::Map("Town");
  definition.manifest.databases.push_back(
      {{.name = "remote"}, true, "kelmDataSourcesGDB.GvxWorkspaceFactory", "INSTANCE=h;USER=u;PASSWORD=db-s3cret"});
  PublishRun run(server, definition, "town.sd",
                 R"({"returnServiceUrls": true, "token": "tok-s3cret", "sourceUrl": "https://h/sd?token=tok-s3cret"})");
  run.publisher->config_overwrite_ =
      JsonObject{
          {"folderName", "/"},
          {"service", JsonObject{{"serviceName", "Town"},
                                 {"type", "MapServer"},
                                 {"properties", JsonObject{{"connectionString", "DATABASE=x;PASSWORD=cfg-s3cret"},
                                                           {"serviceToken", "tok-s3cret"}}}}}}
          .ToString();
  ASSERT_OK(run.Publish());
  ServerLogger::Redirect({});

  EXPECT_THAT(lines, HasSubstr("Json passed to /admin/services/createService"));
  std::string messages;
  for (const GPMessage& message : run.messages->All()) messages += message.text + "\n";
  for (const std::string& text : {lines, messages, server.Log()}) {
    for (const std::string& secret : {std::string("db-s3cret"), std::string("cfg-s3cret"), std::string("tok-s3cret"),
                                      server.AdministratorPassword()}) {
      EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace zandrel
