#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <thread>

#include "server/jobs/joined_machine.h"
#include "server/jobs/json_channel.h"
#include "server/jobs/machine_link.h"
#include "server/state/record_store.h"
#include "server/state/server_site.h"

// The machines of a server. Machine 1 is the server's own pool of workers. Every other machine is a process
// `zandrel-server --join ADMINURL --machine NAME` with workers of its own, which keeps one connection to the server:
//
// The machine sends  {"machine", "token", "heartbeats": true} first, and is answered {"accepted": true, "heartbeat":
//                    seconds} or {"error"};
// the server sends   the orders of worker.h and {"cancel": job ID};
// the machine sends  what its workers send, each with the "jobId" of its job, and {"jobId", "succeeded": false,
//                    "error"} for a job that its worker could not finish;
// each side sends    {"heartbeat": true} every that many seconds, and takes the other as gone, and ends the connection,
//                    once it has heard nothing from it for `kSilentBeats` of them. A machine whose hello has no
//                    "heartbeats", or a server whose answer has no "heartbeat", is sent none and is not watched.
namespace zandrel::server {

enum class MachineState { kStarted, kStopped };

// "STARTED" or "STOPPED".
std::string_view MachineStateName(MachineState state);

class Machines {
 public:
  Machines(const ServerSite& site, RecordStore& records) : site_(site), records_(records) {}
  Machines(const Machines&) = delete;
  Machines& operator=(const Machines&) = delete;
  ~Machines() { Stop(); }

  // Listens for machines beside the server's port, and starts the machines of the settings on this host, which end
  // with the server.
  HRESULT Start();
  // Ends the connections and the machines that it started.
  void Stop();

  int ChannelPort() const { return port_; }
  const std::string& FirstName() const { return first_name_; }
  // Machine 1 first, then the others of the settings, then those registered by an administrator.
  std::vector<std::string> Names();
  // Of those names, started or not.
  int Count();
  // A machine that is not connected is stopped, whatever an administrator said.
  HRESULT GetState(const std::string& name, MachineState& state);
  // A machine that the server started and that has ended is started again.
  HRESULT SetStarted(const std::string& name, bool started);
  // For a machine on another host, which gives the token when it joins. A new token replaces the earlier one.
  HRESULT Register(const std::string& name, std::string& token);

  // The started machine with the fewest running jobs: null for machine 1. Each runs at most `instances` at once, so
  // this waits while all the started machines are busy. `Release` gives it back.
  HRESULT Take(std::shared_ptr<MachineLink>& machine);
  void Release(const std::shared_ptr<MachineLink>& machine);

 private:
  struct Machine {
    bool started = true;
    pid_t process = 0;       // For a machine that the server started.
    std::string token_hash;  // Of the token that the server gave it; registered machines have theirs in the records.
    std::shared_ptr<MachineLink> link;
    int running = 0;
    uint64_t last_taken = 0;  // When it was last given a job, in `jobs_taken_`.
  };

  HRESULT Listen();
  HRESULT AwaitStartedMachines();
  // The parent-death signal of a machine comes when the thread that started it ends, so only a machine that the
  // server's main thread starts gets one. Any machine ends when its connection does.
  enum class Launcher { kMainThread, kRequest };
  HRESULT Launch(const std::string& name, Launcher launcher, Machine& machine);
  void Accept();
  void Admit(int descriptor);
  // Tells each machine that beats that the server lives, also while it sends the machine nothing else.
  void Beat();
  HRESULT CheckHello(const JsonObject& hello);

  const ServerSite& site_;
  RecordStore& records_;
  std::string first_name_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;          // When a machine joins, goes, is started or stopped, or ends a job.
  std::map<std::string, Machine> machines_;  // The other machines, by name.
  bool first_started_ = true;
  int first_running_ = 0;
  uint64_t first_last_taken_ = 0;
  uint64_t jobs_taken_ = 0;
  bool stopping_ = false;
  std::jthread acceptor_;
  std::jthread beater_;
  // One for each connection, until it ends; those that have ended are joined when the next connection comes, so that
  // connections that are refused leave no threads behind.
  struct Reader {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  };
  std::list<Reader> readers_;
};

}  // namespace zandrel::server
