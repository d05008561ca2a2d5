#include "platform/geodatabase/internal/ogr/postgres_watch.h"

#include <dirent.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// How long a call waits before its server is asked whether it lives, and between the questions after that.
constexpr Duration kQuietTime = std::chrono::seconds(5);

// libpq's defaults, where neither the keywords nor its variables say otherwise.
constexpr std::string_view kDefaultSocketFolder = "/var/run/postgresql";
constexpr std::string_view kDefaultPort = "5432";

std::string KeywordOrVariable(const PropertySet& keywords, std::string_view name, const char* variable,
                              std::string_view fallback) {
  if (keywords.Has(name)) return keywords[name].Text();
  return GetEnvironmentVariable(variable).value_or(std::string(fallback));
}

bool SameAddress(const sockaddr_storage& peer, const addrinfo& address) {
  if (peer.ss_family != address.ai_family) return false;
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& b = *reinterpret_cast<const sockaddr_in*>(address.ai_addr);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& b = *reinterpret_cast<const sockaddr_in6*>(address.ai_addr);
    return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

// Whether the socket's other end is the server of `host`, a socket folder or a network host, and `port`.
bool IsConnectedTo(int descriptor, const std::string& host, const std::string& port) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
  if (host.starts_with('/')) {
    const std::string path = fmt::format("{}/.s.PGSQL.{}", host, port);
    return peer.ss_family == AF_UNIX && reinterpret_cast<const sockaddr_un&>(peer).sun_path == path;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool same = false;
  for (const addrinfo* address = found; address && !same; address = address->ai_next) {
    same = SameAddress(peer, *address);
  }
  freeaddrinfo(found);
  return same;
}

}  // namespace

// What the watchdog knows of one watch. The watch's calls change only the atomics.
struct WatchState {
  std::shared_ptr<const PostgresPeer> peer;
  std::atomic<int> depth = 0;
  std::atomic<int64_t> since = 0;  // When the outermost call under way began, in milliseconds; 0 when none is.
  std::atomic<bool> cut = false;   // Once the server has been taken as hung.
  std::atomic<int64_t> waited_seconds = 0;
  std::atomic<bool> abandoned = false;  // Once the query of the call under way was cancelled for its caller.
  int64_t last_check = 0;               // When the server last answered a check, in milliseconds. The watchdog's own.
  std::mutex gone_mutex;
  std::function<bool()> gone;  // Whether the caller of the call under way has gone; empty when none is under way.

  // Whether a call is under way and its caller has gone.
  bool CallerHasGone() {
    std::function<bool()> asked;
    {
      const std::lock_guard lock(gone_mutex);
      asked = gone;
    }
    return since != 0 && asked && asked();
  }
};

namespace {

// A call that has waited this long has its server checked, and again after each as long, but never more often than
// once a second.
Duration QuietTime() { return std::max<Duration>(std::chrono::seconds(1), ScaledWait(kQuietTime)); }

// How often the watchdog looks at the watches.
constexpr Duration kLookInterval = std::chrono::milliseconds(250);

}  // namespace

// One thread for the process, which checks one server at a time.
class PostgresWatchdog {
 public:
  // Each watch holds it, so that it outlives them all, also those that go after the process's statics.
  static std::shared_ptr<PostgresWatchdog> Instance() {
    static const auto watchdog = std::make_shared<PostgresWatchdog>();
    return watchdog;
  }

  void Add(const std::shared_ptr<WatchState>& watch) {
    const std::lock_guard lock(mutex_);
    watches_.push_back(watch);
    if (!thread_.joinable()) thread_ = std::jthread([this](const std::stop_token& stop) { Watch(stop); });
    changed_.notify_one();
  }

  void Remove(const std::shared_ptr<WatchState>& watch) {
    const std::lock_guard lock(mutex_);
    std::erase(watches_, watch);
  }

 private:
  void Watch(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      changed_.wait(lock, stop, [this] { return !watches_.empty(); });
      changed_.wait_for(lock, stop, kLookInterval, [] { return false; });
      CancelAbandonedCalls(lock);
      const std::shared_ptr<const PostgresPeer> peer = DuePeer();
      if (!peer) continue;
      lock.unlock();
      const bool lives = peer->Lives();
      if (!lives) peer->ShutConnections();
      lock.lock();
      Record(*peer, lives);
    }
  }

  // A connection runs one query at a time, so the query of a call whose caller has gone is the connection's. A call
  // may run several, so each look cancels the one under way until the call ends.
  void CancelAbandonedCalls(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<const PostgresPeer>> peers;
    for (const std::shared_ptr<WatchState>& watch : watches_) {
      if (!watch->CallerHasGone()) continue;
      watch->abandoned = true;
      peers.push_back(watch->peer);
    }
    if (peers.empty()) return;
    lock.unlock();
    for (const std::shared_ptr<const PostgresPeer>& peer : peers) peer->CancelQuery();
    lock.lock();
  }

  // The server of the first call that has waited the quiet time since it began or since its server last answered.
  std::shared_ptr<const PostgresPeer> DuePeer() const {
    const int64_t now = SteadyNow().count();
    const int64_t quiet = QuietTime().count();
    for (const std::shared_ptr<WatchState>& watch : watches_) {
      const int64_t since = watch->since;
      if (since != 0 && !watch->cut && now - std::max(since, watch->last_check) >= quiet) return watch->peer;
    }
    return nullptr;
  }

  // Every connection of a hung server has been shut, so every watch of it fails from now on.
  void Record(const PostgresPeer& peer, bool lives) {
    const int64_t now = SteadyNow().count();
    for (const std::shared_ptr<WatchState>& watch : watches_) {
      if (!(*watch->peer == peer)) continue;
      if (lives) {
        watch->last_check = now;
        continue;
      }
      const int64_t since = watch->since;
      if (since != 0) watch->waited_seconds = (now - since) / 1000;
      watch->cut = true;
    }
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::shared_ptr<WatchState>> watches_;
  std::jthread thread_;  // Last, so that it ends before what it uses goes.
};

std::string PostgresKeyword(std::string_view name, std::string_view value) {
  return fmt::format("{}='{}'", name, ReplaceAll(ReplaceAll(value, "\\", "\\\\"), "'", "\\'"));
}

PostgresPeer::PostgresPeer(const PropertySet& keywords, std::string_view connect_timeout)
    : host_(keywords.Has("hostaddr") ? keywords["hostaddr"].Text()
                                     : KeywordOrVariable(keywords, "host", "PGHOST", kDefaultSocketFolder)),
      port_(KeywordOrVariable(keywords, "port", "PGPORT", kDefaultPort)),
      connect_timeout_(keywords.Has("connect_timeout") ? keywords["connect_timeout"].Text()
                                                       : std::string(connect_timeout)) {
  // The check needs no password: a server that asks for one answers. Nor does it open a session in the database,
  // which would keep the database from being dropped.
  std::vector<std::string> words = {PostgresKeyword("dbname", "postgres")};
  for (const auto& [name, value] : keywords) {
    if (!EqualsNoCase(name, "password") && !EqualsNoCase(name, "dbname")) {
      words.push_back(PostgresKeyword(name, value.Text()));
    }
  }
  if (!keywords.Has("connect_timeout")) words.push_back(PostgresKeyword("connect_timeout", connect_timeout_));
  check_ = Join(words, " ");
  std::vector<std::string> cancel_words;
  for (const auto& [name, value] : keywords) cancel_words.push_back(PostgresKeyword(name, value.Text()));
  if (!keywords.Has("connect_timeout")) cancel_words.push_back(PostgresKeyword("connect_timeout", connect_timeout_));
  cancel_ = Join(cancel_words, " ");
  where_ = fmt::format("{}:{}", host_, port_);
}

// A server that refuses the connection, for its password or its number of clients, lives too.
bool PostgresPeer::Lives() const { return PQping(check_.c_str()) != PQPING_NO_RESPONSE; }

// The server cancels the query of a process of the same user.
void PostgresPeer::CancelQuery() const {
  const int backend = backend_;
  if (backend == 0) return;
  PGconn* connection = PQconnectdb(cancel_.c_str());
  if (PQstatus(connection) == CONNECTION_OK) {
    PQclear(PQexec(connection, fmt::format("SELECT pg_cancel_backend({})", backend).c_str()));
  }
  PQfinish(connection);
}

void PostgresPeer::ShutConnections() const {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    const std::optional<int64_t> descriptor = ParseInteger(entry->d_name);
    if (!descriptor) continue;
    // libpq tries each host of a list in turn.
    for (const std::string& host : Split(host_, ',')) {
      if (IsConnectedTo(static_cast<int>(*descriptor), host, port_)) shutdown(static_cast<int>(*descriptor), SHUT_RDWR);
    }
  }
  closedir(folder);
}

PostgresWatch::PostgresWatch(std::shared_ptr<const PostgresPeer> peer)
    : watchdog_(PostgresWatchdog::Instance()), state_(std::make_shared<WatchState>()) {
  state_->peer = std::move(peer);
  watchdog_->Add(state_);
}

PostgresWatch::~PostgresWatch() { watchdog_->Remove(state_); }

const std::shared_ptr<const PostgresPeer>& PostgresWatch::Peer() const { return state_->peer; }

PostgresCall::PostgresCall(PostgresWatch& watch) : state_(*watch.state_) {
  if (state_.depth++ != 0) return;
  {
    const std::lock_guard lock(state_.gone_mutex);
    state_.gone = AbandonScope::Watcher();
  }
  state_.abandoned = false;
  state_.since = std::max<int64_t>(1, SteadyNow().count());
}

PostgresCall::~PostgresCall() {
  if (--state_.depth != 0) return;
  state_.since = 0;
  const std::lock_guard lock(state_.gone_mutex);
  state_.gone = nullptr;
}

HRESULT PostgresCall::Explain(HRESULT hr) const {
  if (!state_.cut && state_.abandoned && FAILED(hr)) return Fail(E_ABORT, "The query's caller has gone.");
  if (!state_.cut) return hr;
  return Fail(E_FAIL,
              "The PostgreSQL server at {} stopped answering: a call had waited {} seconds for it, and a new "
              "connection got no answer within {} seconds.",
              state_.peer->Where(), state_.waited_seconds.load(), state_.peer->ConnectTimeout());
}

}  // namespace zandrel
