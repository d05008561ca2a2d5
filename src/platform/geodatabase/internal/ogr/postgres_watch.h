#pragma once

#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/framework/data/property_set.h"

// A PostgreSQL server whose every process hangs keeps its sockets open, and libpq, which sets no limit on a read, waits
// for its answer for good. So a call that waits for the server is watched: once it has waited five seconds, and again
// after each five, the server is asked over a fresh connection whether it lives. A server that gives no
// answer within the connection's connect_timeout is taken as hung, and this process's connections to it are shut,
// which fails the call. A long query on a server that answers goes on.
namespace zandrel {

// The server of one connection.
class PostgresPeer {
 public:
  // From the connection's libpq keywords; `connect_timeout` is the limit of the check when they give none.
  PostgresPeer(const PropertySet& keywords, std::string_view connect_timeout);

  // Whether a fresh connection gets an answer.
  bool Lives() const;
  // Shuts down every socket of this process that is connected to the server.
  void ShutConnections() const;
  bool operator==(const PostgresPeer& other) const { return check_ == other.check_; }

  // Where the server is, for a message: host and port, never the password.
  const std::string& Where() const { return where_; }
  const std::string& ConnectTimeout() const { return connect_timeout_; }

 private:
  std::string check_;  // libpq's form of the connection that asks whether the server lives.
  std::string host_;
  std::string port_;
  std::string where_;
  std::string connect_timeout_;
};

// libpq's form of a keyword and its value, quoted.
std::string PostgresKeyword(std::string_view name, std::string_view value);

struct WatchState;
class PostgresWatchdog;

// The calls of one object that talks to the server: a connection, or one of its tables or readers. Each one is seen by
// the process's watchdog while it lives, which costs a call next to nothing.
class PostgresWatch {
 public:
  explicit PostgresWatch(std::shared_ptr<const PostgresPeer> peer);
  ~PostgresWatch();
  PostgresWatch(const PostgresWatch&) = delete;
  PostgresWatch& operator=(const PostgresWatch&) = delete;

  const std::shared_ptr<const PostgresPeer>& Peer() const;

 private:
  friend class PostgresCall;
  std::shared_ptr<PostgresWatchdog> watchdog_;
  std::shared_ptr<WatchState> state_;
};

// While it lives, a call of the watch is under way. Calls may nest.
class PostgresCall {
 public:
  explicit PostgresCall(PostgresWatch& watch);
  ~PostgresCall();
  PostgresCall(const PostgresCall&) = delete;
  PostgresCall& operator=(const PostgresCall&) = delete;

  // `hr`, unless the server was taken as hung: then a failure that says so.
  HRESULT Explain(HRESULT hr) const;

 private:
  WatchState& state_;
};

}  // namespace zandrel
