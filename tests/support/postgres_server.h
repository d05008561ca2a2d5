#pragma once

#include <sys/types.h>

#include <string>

#include "platform/framework/data/property_set.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A real PostgreSQL cluster with PostGIS, listening only on a Unix socket, started by scripts/postgres once for the
// test binary and stopped by its process ID when the binary ends. A step that fails throws, which ends the test.
class PostgresServer {
 public:
  // Starts the cluster on first use.
  static PostgresServer& Shared();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer();

  // The folder of the socket, which is the host of every connection.
  const FileSystemPath& Folder() const { return folder_; }
  int Port() const { return 5432; }
  pid_t ProcessId() const { return pid_; }
  // The login that gives a password, and owns the tests' databases.
  static constexpr std::string_view kUser = "zandrel";
  const std::string& Password() const { return password_; }

  // libpq's form, as the administrator "postgres", who needs no password.
  std::string AdminConnection(std::string_view database) const;
  // libpq's form, as kUser with its password.
  std::string UserConnection(std::string_view database) const;
  // Runs SQL as the administrator; gives what psql prints, unaligned and without headers. Throws when it fails.
  std::string Sql(std::string_view database, std::string_view statements) const;

 private:
  PostgresServer();

  FileSystemPath folder_;
  pid_t pid_ = -1;
  std::string password_;
};

// A database of its own for one test, made from the cluster's PostGIS template, owned by `PostgresServer::kUser`, and
// dropped when this object goes.
class PostgresDatabase {
 public:
  PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;
  ~PostgresDatabase();

  const std::string& Name() const { return name_; }
  PostgresServer& Server() const { return PostgresServer::Shared(); }
  std::string AdminConnection() const { return Server().AdminConnection(name_); }
  std::string UserConnection() const { return Server().UserConnection(name_); }
  // As `PostgresServer::kUser`, who then owns what it makes.
  std::string Sql(std::string_view statements) const;
  // The geodatabase's connection properties of this database, as `PostgresServer::kUser` with its password.
  PropertySet ConnectionProperties() const;
  // Those properties as a connection string, its password encrypted; a warehouse's says that it is one.
  std::string ConnectionString(bool warehouse = false) const;

 private:
  std::string name_;
};

}  // namespace zandrel
