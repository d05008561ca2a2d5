#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/framework/data/property_set.h"

// A PostgreSQL server whose every process hangs keeps its sockets open, and libpq, which sets no limit on a read, waits
// for its answer for good. So a call that waits for the server is watched: once it has waited five seconds, and again
// after each five, the server is asked over a fresh connection whether it lives. A server that gives no
// answer within the connection's connect_timeout is taken as hung, and this process's connections to it are shut,
// which fails the call. A long query on a server that answers goes on, unless whoever it runs for has gone
// (`AbandonScope`): then the server is asked, over a fresh connection, to cancel the query of the call's connection.
// GDAL may leave a connection whose reading was cancelled in a failed transaction, so that it answers no more queries:
// whoever goes takes it along.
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
  // The server's process of the connection whose queries `CancelQuery` cancels, once it is known.
  void SetBackend(int process_id) { backend_ = process_id; }
  // Asks the server to cancel what that connection runs. Nothing when it runs nothing.
  void CancelQuery() const;
  bool operator==(const PostgresPeer& other) const { return check_ == other.check_; }

  // Where the server is, for a message: host and port, never the password.
  const std::string& Where() const { return where_; }
  const std::string& ConnectTimeout() const { return connect_timeout_; }

 private:
  std::string check_;  // libpq's form of the connection that asks whether the server lives.
  std::string
      cancel_;  // libpq's form of a connection like the watched one, with its password, which cancels its query.
  std::atomic<int> backend_ = 0;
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

  // `hr`, unless the server was taken as hung, or the call's query was cancelled because its caller has gone: then a
  // failure that says so, E_ABORT for the caller.
  HRESULT Explain(HRESULT hr) const;

 private:
  WatchState& state_;
};

}  // namespace zandrel
