/*
 * Runs the scripts/couchdb script as a program and reads back what it leaves behind: the URL from
 * its output, the password and the process ID from files in the folder. Construction and a later
 * restart both go through Start, with the same folder and environment, and the destructor runs the
 * script once more with "stop".
 */
#include "support/couch_server.h"

#include <stdexcept>

#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

FileSystemPath Script() { return FileSystemPath(ZANDREL_SOURCE_DIR) / "scripts" / "couchdb"; }

}  // namespace

CouchServer::CouchServer(const std::vector<std::string>& environment)
    : folder_(TestFolder() / ("couch-" + ToString(NewGuid()))), environment_(environment) {
  Start();
}

void CouchServer::Start() {
  // env replaces a variable that the test has too, such as PATH, where a second copy beside it would not.
  std::vector<std::string> command{"env"};
  command.insert(command.end(), environment_.begin(), environment_.end());
  command.insert(command.end(), {Script().Text(), folder_.Text()});
  const ProcessResult started = RunProgram(command);
  const std::string url(Trim(started.out, " \n"));
  if (started.exit_status != 0 || !url.starts_with("http://127.0.0.1:")) {
    throw std::runtime_error("scripts/couchdb failed: " + started.err);
  }
  // On the first start url_ is still empty, so any port is accepted. A restart must answer the
  // same URL, because a test may have handed out the earlier one.
  if (!url_.empty() && url != url_) throw std::runtime_error("scripts/couchdb came back at another URL: " + url);
  url_ = url;
  std::string password;
  if (FAILED((folder_ / "admin.password").Read(password))) {
    throw std::runtime_error("scripts/couchdb wrote no password.");
  }
  password_ = std::string(Trim(password, " \n"));
}

int CouchServer::ProcessId() const {
  std::string pid;
  if (FAILED((folder_ / "pouchdb.pid").Read(pid))) throw std::runtime_error("scripts/couchdb wrote no process ID.");
  return std::stoi(pid);
}

CouchServer::~CouchServer() { RunProgram({Script().Text(), folder_.Text(), "stop"}); }

std::string CouchServer::ConnectionString() const {
  return "http://admin:" + password_ + "@" + url_.substr(std::string_view("http://").size());
}

}  // namespace zandrel
