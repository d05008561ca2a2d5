/*
 * Runs one PostgreSQL cluster for the whole test binary and makes a throwaway database in it for
 * each `PostgresDatabase`. The first call of `Shared()` makes the cluster's folder, runs the start
 * script on it and reads back the process ID and password that the script leaves there. SQL goes
 * through psql in a child process, over the socket in that folder. Databases are created and
 * dropped as the administrator, while a test's own statements run in the role `kUser`.
 */
#include "support/postgres_server.h"

#include <fmt/format.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/warehouse.h"
#include "support/process.h"

namespace zandrel {
namespace {

FileSystemPath Script() { return FileSystemPath(ZANDREL_SOURCE_DIR) / "scripts" / "postgres"; }

// A zombie is gone too: its parent reaps it only later.
bool Alive(pid_t pid) {
  // The name in parentheses may itself hold a ')', so the last one counts, and the state stands
  // two characters after it. In "812 (postgres) S 1" that is index 13, and the state 'S' is at 15.
  // A process that is gone has no such file, so no line is read.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// The socket's path must stay short, so the cluster lives in a folder of /tmp, not in the test's.
FileSystemPath NewClusterFolder() {
  std::string pattern = "/tmp/zpg-XXXXXX";
  // mkdtemp writes the name it chose over the six X's, so `pattern` must be a writable buffer and
  // holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("No folder for the PostgreSQL cluster.");
  return FileSystemPath(pattern);
}

}  // namespace

PostgresServer& PostgresServer::Shared() {
  // Made once, even when several threads come first together. If the constructor throws, the next
  // call tries again with a new folder.
  static PostgresServer server;
  return server;
}

PostgresServer::PostgresServer() : folder_(NewClusterFolder()) {
  const ProcessResult started = RunProgram({Script().Text(), folder_.Text()});
  if (started.exit_status != 0) throw std::runtime_error("scripts/postgres failed: " + started.err);
  std::string pid;
  if (FAILED((folder_ / "postgres.pid").Read(pid)) || FAILED((folder_ / "zandrel.password").Read(password_))) {
    throw std::runtime_error("scripts/postgres left no process ID or password.");
  }
  pid_ = std::stoi(pid);
  // A line end left in the password would get into the connection strings.
  password_ = std::string(Trim(password_, " \n"));
}

PostgresServer::~PostgresServer() {
  if (pid_ > 0 && Alive(pid_)) {
    kill(pid_, SIGINT);  // A fast shutdown.
    // Waits up to 400 times 25 ms, so 10 seconds, before the hard kill. The server is not a child
    // of this process, which started only the script, so waitpid cannot wait for it.
    for (int i = 0; i < 400 && Alive(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (Alive(pid_)) kill(pid_, SIGKILL);
  }
  (void)folder_.DeleteTree();
}

std::string PostgresServer::AdminConnection(std::string_view database) const {
  // libpq takes a host that starts with a slash as the folder of a Unix socket; the port then only
  // selects the socket's file name.
  return fmt::format("host={} port={} dbname={} user=postgres", folder_.Text(), Port(), database);
}

std::string PostgresServer::UserConnection(std::string_view database) const {
  return fmt::format("host={} port={} dbname={} user={} password={}", folder_.Text(), Port(), database, kUser,
                     password_);
}

std::string PostgresServer::Sql(std::string_view database, std::string_view statements) const {
  // -X keeps a user's psqlrc from changing the output. psql sends the text of one -c as a single
  // request, which is one transaction unless it says otherwise, so CREATE DATABASE and DROP
  // DATABASE must each be sent alone.
  const ProcessResult ran = RunProgram(
      {"psql", AdminConnection(database), "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", std::string(statements)});
  if (ran.exit_status != 0) throw std::runtime_error("psql failed: " + ran.err);
  return ran.out;
}

namespace {

// "t" and 32 hexadecimal digits: a name that needs no quotes.
std::string NewDatabaseName() {
  std::string name = "t";
  for (const char c : ToString(NewGuid())) {
    // Lower case matters: PostgreSQL folds an unquoted name to lower case when it creates the
    // database, but a connection string must match the stored name exactly.
    if (std::isxdigit(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(c));
  }
  return name;
}

}  // namespace

PostgresDatabase::PostgresDatabase() : name_(NewDatabaseName()) {
  Server().Sql("postgres",
               fmt::format("CREATE DATABASE {} TEMPLATE zandrel_template OWNER {}", name_, PostgresServer::kUser));
}

std::string PostgresDatabase::Sql(std::string_view statements) const {
  // Each call is a new session that begins as the administrator, so the role has to be set every
  // time. -q keeps the reply to SET out of the result.
  return Server().Sql(name_, fmt::format("SET ROLE {}; {}", PostgresServer::kUser, statements));
}

PropertySet PostgresDatabase::ConnectionProperties() const {
  PropertySet properties;
  properties.Set(ConnectionProperty::kDbClient, kPostgresClient);
  properties.Set(ConnectionProperty::kInstance, Server().Folder().Text());
  properties.Set(ConnectionProperty::kDatabase, name_);
  properties.Set(ConnectionProperty::kUser, PostgresServer::kUser);
  properties.Set(ConnectionProperty::kPassword, Server().Password());
  return properties;
}

std::string PostgresDatabase::ConnectionString(bool warehouse) const {
  PropertySet properties = ConnectionProperties();
  if (warehouse) properties.Set(ConnectionProperty::kCloudWarehouse, "TRUE");
  std::string text;
  if (FAILED(BuildConnectString(properties, text))) throw std::runtime_error("The connection string cannot be made.");
  return text;
}

PostgresDatabase::~PostgresDatabase() {
  try {
    // Sent to "postgres", because a session cannot drop the database it is connected to. FORCE
    // ends sessions that a test left open, which would otherwise make the drop fail.
    Server().Sql("postgres", fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name_));
  } catch (const std::exception&) {
    // The cluster goes at the end anyway.
  }
}

}  // namespace zandrel
