#pragma once

#include <string>
#include <vector>

#include "support/test_server.h"
#include "support/testing.h"

// A draft staged and the definition published by the server's own tools, each step of which must succeed.
namespace zandrel {

// The upload's ID.
inline std::string UploadDefinition(const TestServer& server, const FileSystemPath& sd) {
  std::string id;
  EXPECT_OK(server.Admin().Upload(sd, id));
  return id;
}

// PublishServiceDefinition over an upload, inside the server, with publish options when there are any.
inline ToolOutcome PublishUpload(const TestServer& server, const std::string& id, const std::string& options = {}) {
  std::vector<std::string> arguments{"in_sdp_id=" + id};
  if (!options.empty()) arguments.push_back("in_publish_options=" + options);
  return server.RunInside("PublishServiceDefinition", arguments);
}

inline void StageOnServer(const TestServer& server, const FileSystemPath& draft, const FileSystemPath& sd) {
  const ToolOutcome staged = server.Run(
      "StageService", {"in_service_definition_draft=" + draft.Text(), "out_service_definition=" + sd.Text()});
  ASSERT_TRUE(staged.Succeeded()) << staged.Messages();
}

inline void UploadAndPublish(const TestServer& server, const FileSystemPath& sd, ToolOutcome& published) {
  std::string upload;
  ASSERT_OK(server.Admin().Upload(sd, upload));
  published = server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + upload});
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
}

inline void UploadAndPublish(const TestServer& server, const FileSystemPath& sd) {
  ToolOutcome published;
  UploadAndPublish(server, sd, published);
}

}  // namespace zandrel
