/*
 * Starts an S3 server on loopback through a script and tells tests how to reach it. The
 * constructor passes the script a new folder and the extra buckets, and keeps the URL that it
 * prints. The connection string and the listings are built from that URL, while the process ID and
 * the log are read from files in the folder. The destructor runs the script again on the same
 * folder to stop the server.
 */
#include "support/s3_server.h"

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <vector>

#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

FileSystemPath Script() { return FileSystemPath(ZANDREL_SOURCE_DIR) / "scripts" / "s3"; }

}  // namespace

S3Server::S3Server(const std::vector<std::string>& buckets) : folder_(TestFolder() / ("s3-" + ToString(NewGuid()))) {
  std::vector<std::string> command{Script().Text(), folder_.Text()};
  command.insert(command.end(), buckets.begin(), buckets.end());
  const ProcessResult started = RunProgram(command);
  url_ = std::string(Trim(started.out, " \n"));
  // A script that ends well but prints no loopback URL counts as failed too, since everything
  // later depends on `url_`.
  if (started.exit_status != 0 || !url_.starts_with("http://127.0.0.1:")) {
    throw std::runtime_error("scripts/s3 failed: " + started.err);
  }
}

S3Server::~S3Server() { RunProgram({Script().Text(), folder_.Text(), "stop"}); }

pid_t S3Server::ProcessId() const {
  std::string pid;
  if (FAILED((folder_ / "s3rver.pid").Read(pid))) throw std::runtime_error("scripts/s3 wrote no process ID.");
  return std::stoi(pid);
}

JsonObject S3Server::ConnectionString(const std::string& bucket) const {
  return {{"path", "/vsis3/" + bucket},
          {"AWS_S3_ENDPOINT", url_.substr(std::string_view("http://").size())},
          {"AWS_HTTPS", "NO"},
          {"AWS_VIRTUAL_HOSTING", "FALSE"},
          {"AWS_ACCESS_KEY_ID", "S3RVER"},
          {"AWS_SECRET_ACCESS_KEY", "S3RVER"},
          {"AWS_REGION", "us-east-1"},
          {"CPL_VSIS3_UNLINK_BATCH_SIZE", "1"}};
}

std::vector<std::string> S3Server::ListKeys(const std::string& bucket) const {
  // A listing gives at most 1000 keys, and a token for the next page.
  static const std::regex key("<Key>([^<]*)</Key>");
  static const std::regex next("<NextContinuationToken>([^<]*)</NextContinuationToken>");
  std::vector<std::string> keys;
  std::string token;
  do {
    // -f turns an HTTP error into a failing exit status, and -G puts the data into the query of a
    // GET request.
    std::vector<std::string> command{"curl", "-sfG", url_ + "/" + bucket, "--data", "list-type=2"};
    // The token is encoded because it may hold characters with a meaning in a query, such as '+'
    // or '='.
    if (!token.empty()) command.insert(command.end(), {"--data-urlencode", "continuation-token=" + token});
    const ProcessResult listed = RunProgram(command);
    if (listed.exit_status != 0) throw std::runtime_error("The bucket " + bucket + " cannot be listed.");
    for (auto match = std::sregex_iterator(listed.out.begin(), listed.out.end(), key); match != std::sregex_iterator();
         ++match) {
      keys.push_back((*match)[1]);
    }
    std::smatch found;
    // An empty token ends the loop. With 2500 keys and full pages, the first two replies are
    // truncated and give a token, and the third, with 500 keys, does not.
    token = listed.out.find("<IsTruncated>true</IsTruncated>") != std::string::npos &&
                    std::regex_search(listed.out, found, next)
                ? found[1].str()
                : "";
  } while (!token.empty());
  std::ranges::sort(keys);
  return keys;
}

std::string S3Server::Log() const {
  std::string log;
  if (FAILED((folder_ / "s3rver.log").Read(log))) throw std::runtime_error("The S3 server has no log.");
  return log;
}

}  // namespace zandrel
