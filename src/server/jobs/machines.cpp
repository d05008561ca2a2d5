/*
 * Runs the table of machines that take jobs: it starts some as child processes, admits them and
 * others over a loopback listener, and shares out their job slots. Start listens, fills the table,
 * launches the processes and only then creates the accepting and beating threads. Each accepted
 * connection gets a thread in which Admit checks the hello, puts the link in the table and serves
 * it until it ends. One mutex guards the table and the counters, and one condition wakes whoever
 * waits for a join, a free slot or the stop. A successful Take has to be matched by one Release,
 * or its slot stays occupied.
 */
#include "server/jobs/machines.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <system_error>
#include <tuple>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/secrets.h"
#include "server/jobs/joined_machine.h"
#include "server/jobs/own_program.h"
#include "server/state/server_site.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("Machines");
constexpr std::string_view kMachineRecord = "machine";
constexpr auto kHelloTimeout = std::chrono::seconds(10);
constexpr auto kJoinTimeout = std::chrono::seconds(30);

// Has to come straight after the call that failed, since a later call may overwrite errno.
HRESULT FailWithErrno(std::string_view what) {
  return Fail(E_FAIL, "{}: {}.", what, std::generic_category().message(errno));
}

// The machine learns its token from its environment, where other users cannot read it as they can a command line.
int SpawnMachine(const std::string& admin_url, const std::string& name, const std::string& root,
                 const std::string& token, bool with_parent, pid_t& id) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // Inherited entries of these names are left out, so that the child does not find two values
    // for one name, and one launched without a parent does not read an old parent ID. The test is
    // on the prefix, so longer names that begin alike are dropped too.
    if (!text.starts_with(kMachineTokenVariable) && !text.starts_with(kMachineParentVariable)) {
      environment.emplace_back(text);
    }
  }
  environment.push_back(fmt::format("{}={}", kMachineTokenVariable, token));
  if (with_parent) environment.push_back(fmt::format("{}={}", kMachineParentVariable, getpid()));
  return SpawnOwnProgram({"--join", admin_url, "--machine", name, "--root", root}, &environment, id);
}

// With WNOHANG the result is 0 only while the child still runs. An ended child is reaped here and
// gives its ID, and one reaped before gives -1, so both count as ended. After a true answer the ID
// must no longer be signalled, as the system may give it to another process.
bool HasEnded(pid_t process) { return waitpid(process, nullptr, WNOHANG) != 0; }

}  // namespace

std::string_view MachineStateName(MachineState state) {
  return state == MachineState::kStarted ? "STARTED" : "STOPPED";
}

// The listener comes first so that a launched machine has something to connect to; early
// connections wait in its backlog until the accepting thread runs. A failure returns with what was
// started so far, which Stop cleans up.
HRESULT Machines::Start() {
  first_name_ = MachineName();
  RETURN_IF_FAILED(Listen());
  std::vector<JsonObject> registered;
  RETURN_IF_FAILED(records_.List(kMachineRecord, registered));
  // Held until both threads exist, so that neither sees a half-filled table.
  std::unique_lock lock(mutex_);
  for (const JsonObject& record : registered) {
    // A registered machine begins with a hash alone. Having no process, it is not waited for at
    // the start, and it counts as stopped until it joins.
    machines_[record["name"].Text()] = Machine{.token_hash = record["tokenHash"].Text()};
  }
  // Number 1 is the server itself. With a first name of "alpha" and 3 machines this launches
  // "alpha-2" and "alpha-3"; with 1 it launches none.
  for (int number = 2; number <= site_.settings.machines; ++number) {
    const std::string name = fmt::format("{}-{}", first_name_, number);
    // A registered machine of the same name shares this entry, and Launch then replaces its hash
    // in memory but not in the records.
    Machine& machine = machines_[name];
    RETURN_IF_FAILED(Launch(name, Launcher::kMainThread, machine));
  }
  acceptor_ = std::jthread([this] { Accept(); });
  beater_ = std::jthread([this] { Beat(); });
  // AwaitStartedMachines locks the same mutex, which is not recursive.
  lock.unlock();
  return AwaitStartedMachines();
}

// So that the server, once it answers, has its machines. One that does not come in time is left stopped.
HRESULT Machines::AwaitStartedMachines() {
  std::unique_lock lock(mutex_);
  // Machines without a process are passed over, since nothing here can make them come. The time
  // limit is one for all the machines together, not one for each.
  const auto all_joined = [this] {
    return std::ranges::all_of(machines_,
                               [](const auto& entry) { return entry.second.process == 0 || entry.second.link; });
  };
  if (changed_.wait_for(lock, kJoinTimeout, all_joined)) return S_OK;
  for (const auto& [name, machine] : machines_) {
    if (machine.process > 0 && !machine.link) kLog.Warning("The machine {} has not joined the server.", name);
  }
  return S_OK;
}

HRESULT Machines::Listen() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return FailWithErrno("Cannot listen for machines");
  // Port 0 lets the system choose a free port, which getsockname reads back below. The loopback
  // address admits connections from this host only.
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, SOMAXCONN) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return FailWithErrno("Cannot listen for machines");
  }
  // The port is stored in network byte order: the bytes C3 50 mean 50000, but would read as 20675
  // on a little-endian host without the conversion.
  port_ = ntohs(address.sin_port);
  return S_OK;
}

// The caller holds the mutex. Each launch makes a new token and keeps only its hash, so a token
// from an earlier launch no longer admits anyone.
HRESULT Machines::Launch(const std::string& name, Launcher launcher, Machine& machine) {
  const std::string token = RandomToken();
  machine.token_hash = HashToken(token);
  const std::string admin_url = site_.Url(kAdminPath);
  const bool with_parent = launcher == Launcher::kMainThread;
  if (const int error = SpawnMachine(admin_url, name, site_.root.Text(), token, with_parent, machine.process);
      error != 0) {
    // After a failed spawn the ID is unspecified; 0 keeps Stop and Admit from signalling some
    // other process.
    machine.process = 0;
    return Fail(E_FAIL, "Cannot start the machine '{}': {}.", name, std::generic_category().message(error));
  }
  kLog.Log(LogLevel::kProgress, LogCode::kStep, "Started the machine {} (process {}).", name, machine.process);
  return S_OK;
}

// Safe to repeat: a second call, such as the destructor's, returns at once. The order is to wake
// the threads, join them, end the processes and close the listener.
void Machines::Stop() {
  std::vector<pid_t> processes;
  {
    // Released before the joins below, because the threads being joined need this mutex to finish.
    const std::lock_guard lock(mutex_);
    if (std::exchange(stopping_, true)) return;
    changed_.notify_all();
    // Wakes the thread blocked in accept4, which then finds stopping_ set.
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    for (auto& [name, machine] : machines_) {
      if (machine.link) machine.link->ShutDown();
      if (machine.process > 0) processes.push_back(machine.process);
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  if (beater_.joinable()) beater_.join();
  // Destroying a reader joins its thread. The acceptor has been joined by now, so no reader can be
  // added meanwhile.
  readers_.clear();
  for (const pid_t process : processes) {
    kill(process, SIGKILL);
    // Repeated when a signal interrupts it, so that the killed child is reaped and leaves no
    // zombie.
    TEMP_FAILURE_RETRY(waitpid(process, nullptr, 0));
  }
  // Closed only once no thread uses it, since the number could be given to another descriptor at
  // once.
  if (listener_ >= 0) close(std::exchange(listener_, -1));
}

// With a first name of "alpha", 3 machines and a registered "beta", this gives alpha, alpha-2,
// alpha-3, beta. Before Start has set the first name, it is asked for afresh.
std::vector<std::string> Machines::Names() {
  std::vector<std::string> names = {first_name_.empty() ? MachineName() : first_name_};
  const std::lock_guard lock(mutex_);
  for (int number = 2; number <= site_.settings.machines; ++number)
    names.push_back(fmt::format("{}-{}", names[0], number));
  for (const auto& [name, machine] : machines_) {
    // Launched machines are in the table as well, so without this test they would be listed twice.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

int Machines::Count() { return static_cast<int>(Names().size()); }

HRESULT Machines::GetState(const std::string& name, MachineState& state) {
  const std::lock_guard lock(mutex_);
  if (name == first_name_) {
    state = first_started_ ? MachineState::kStarted : MachineState::kStopped;
    return S_OK;
  }
  const auto found = machines_.find(name);
  if (found == machines_.end()) return Fail(E_FILENOTFOUND, "There is no machine '{}'.", name);
  const Machine& machine = found->second;
  const bool connected = machine.link && machine.link->IsConnected();
  state = machine.started && connected ? MachineState::kStarted : MachineState::kStopped;
  return S_OK;
}

HRESULT Machines::SetStarted(const std::string& name, bool started) {
  std::unique_lock lock(mutex_);
  // Notifying before the change is enough, as the waiters cannot look again until the lock is
  // released.
  changed_.notify_all();
  if (name == first_name_) {
    first_started_ = started;
    return S_OK;
  }
  const auto found = machines_.find(name);
  if (found == machines_.end()) return Fail(E_FILENOTFOUND, "There is no machine '{}'.", name);
  Machine& machine = found->second;
  machine.started = started;
  // Stopping only sets the flag and leaves the process running. HasEnded comes last because it
  // reaps the child, which must happen only when a relaunch follows.
  if (!started || machine.process <= 0 || machine.link || !HasEnded(machine.process)) return S_OK;
  // As when the server starts: the answer comes once the machine has joined.
  RETURN_IF_FAILED(Launch(name, Launcher::kRequest, machine));
  // The wait gives up the lock so that Admit can store the link. The reference stays valid
  // meanwhile, since map entries do not move and none is erased. A server that stops also ends the
  // wait, with success.
  if (!changed_.wait_for(lock, kJoinTimeout, [&] { return machine.link != nullptr || stopping_; })) {
    return Fail(E_FAIL, "The machine '{}' was started again, but has not joined the server.", name);
  }
  return S_OK;
}

HRESULT Machines::Register(const std::string& name, std::string& token) {
  if (name.empty() || name == first_name_ || name.find_first_of("/\\ ") != std::string::npos) {
    return Fail(E_INVALIDARG, "'{}' cannot name a machine.", name);
  }
  const std::lock_guard lock(mutex_);
  if (const auto found = machines_.find(name); found != machines_.end() && found->second.process > 0) {
    return Fail(E_INVALIDARG, "The machine '{}' is one that the server starts itself.", name);
  }
  const std::string new_token = RandomToken();
  const std::string hash = HashToken(new_token);
  // The record is written first, so that a failure leaves the earlier token valid both there and
  // in memory.
  RETURN_IF_FAILED(records_.Put(kMachineRecord, name, {{"name", name}, {"tokenHash", hash}}));
  // A link that is already open stays; the new token counts from the next hello on.
  machines_[name].token_hash = hash;
  token = new_token;
  return S_OK;
}

// Of machines with as many running jobs, the one that was given a job longest ago, so that parts that come one after
// the other spread even when each ends before the next comes.
HRESULT Machines::Take(std::shared_ptr<MachineLink>& machine) {
  const int limit = site_.settings.instances;
  std::unique_lock lock(mutex_);
  // The candidates are gathered anew after each wake, since machines may have joined, gone or been
  // stopped. Their pointers lead into the table and are used only under the lock.
  while (!stopping_) {
    struct Candidate {
      int* running;
      uint64_t* last_taken;
      std::shared_ptr<MachineLink> link;
    };
    std::vector<Candidate> candidates;
    if (first_started_) candidates.push_back({&first_running_, &first_last_taken_, nullptr});
    for (auto& [name, candidate] : machines_) {
      if (candidate.started && candidate.link && candidate.link->IsConnected()) {
        candidates.push_back({&candidate.running, &candidate.last_taken, candidate.link});
      }
    }
    // With no machine started the caller fails at once, whereas with all of them busy it waits.
    if (candidates.empty()) return Fail(E_FAIL, "No machine of the server is started, so no worker job can run.");
    const auto best = std::ranges::min_element(candidates, [](const Candidate& a, const Candidate& b) {
      // The running jobs decide first, then the age of the last job: (1, 4) goes before (1, 7),
      // and (0, 9) before both.
      return std::tie(*a.running, *a.last_taken) < std::tie(*b.running, *b.last_taken);
    });
    // If even the least busy machine is at the limit, all are. Test and increment share one lock,
    // so two callers cannot both get the last slot.
    if (*best->running < limit) {
      ++*best->running;
      *best->last_taken = ++jobs_taken_;
      machine = best->link;
      return S_OK;
    }
    changed_.wait(lock);
  }
  return Fail(E_ABORT, "The server is stopping.");
}

// The count is found by name and not by link, so a job taken before a machine reconnected is still
// counted off.
void Machines::Release(const std::shared_ptr<MachineLink>& machine) {
  const std::lock_guard lock(mutex_);
  changed_.notify_all();
  if (!machine) {
    --first_running_;
    return;
  }
  if (const auto found = machines_.find(machine->Name()); found != machines_.end()) --found->second.running;
}

void Machines::Accept() {
  while (true) {
    const int descriptor = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const std::lock_guard lock(mutex_);
    // Checked under the lock, so that no reader is added once Stop has set the flag.
    if (stopping_) {
      if (descriptor >= 0) close(descriptor);
      return;
    }
    if (descriptor < 0) continue;
    // Erasing joins the thread while the mutex is held. That cannot deadlock, because a reader
    // sets its flag only after Admit has returned and given up the mutex.
    std::erase_if(readers_, [](const Reader& reader) { return reader.ended->load(); });
    Reader& reader = readers_.emplace_back();
    // The thread holds its own share of the flag, so setting it does not depend on the list entry.
    reader.thread = std::jthread([this, descriptor, ended = reader.ended] {
      Admit(descriptor);
      *ended = true;
    });
  }
}

// A machine names itself, and proves it with its token, within a few seconds.
void Machines::Admit(int descriptor) {
  auto link = std::make_shared<MachineLink>(descriptor);
  // Received without the lock, so that a connection that says nothing does not hold up the others.
  const std::optional<JsonObject> hello = link->ReceiveHello(kHelloTimeout);
  if (!hello) return;
  {
    const std::lock_guard lock(mutex_);
    // The check and the storing of the link share one lock, so two connections cannot both be
    // admitted under one name.
    if (const HRESULT hr = CheckHello(*hello); FAILED(hr)) {
      kLog.Warning("A machine was refused: {}", DescribeFailure(hr));
      link->Refuse(DescribeFailure(hr));
      return;
    }
    const std::string name = (*hello)["machine"].Text();
    const bool beats = (*hello)["heartbeats"].AsBool().value_or(false);
    // Sent before the link is in the table, so that neither an order nor a heartbeat can overtake
    // the answer. A machine that does not beat gets an interval of 0.
    link->Welcome(name, std::chrono::seconds(beats ? site_.settings.machine_heartbeat_seconds : 0));
    machines_[name].link = link;
    changed_.notify_all();
  }
  kLog.Log(LogLevel::kProgress, LogCode::kStep, "The machine {} has joined.", link->Name());
  link->Serve();

  const std::lock_guard lock(mutex_);
  Machine& machine = machines_[link->Name()];
  // A new connection may have replaced this one after it broke but before Serve returned. Its link
  // must then stay, and its process must not be killed.
  const bool current = machine.link == link;
  if (current) machine.link.reset();
  changed_.notify_all();
  if (stopping_) return;
  if (link->WentSilent()) {
    // One that the server started is ended at once, so that its workers, which end with it, write no more parts.
    if (current && machine.process > 0) kill(machine.process, SIGKILL);
    kLog.Warning(
        "The machine {} has sent nothing for {} seconds, and is taken as lost: its running jobs fail, and it "
        "is told to end.",
        link->Name(), link->SilenceLimit().count());
  } else {
    kLog.Warning("The machine {} has lost its connection; its running jobs fail.", link->Name());
  }
}

void Machines::Beat() {
  const auto interval = std::chrono::seconds(site_.settings.machine_heartbeat_seconds);
  std::unique_lock lock(mutex_);
  // Other notifications do not shorten the interval; only stopping_ ends the wait early.
  while (!changed_.wait_for(lock, interval, [this] { return stopping_; })) {
    std::vector<std::shared_ptr<MachineLink>> links;
    for (const auto& [name, machine] : machines_) {
      if (machine.link) links.push_back(machine.link);
    }
    // Sending happens without the lock, so that a slow connection does not block the table. The
    // copied pointers keep the links alive meanwhile.
    lock.unlock();
    for (const std::shared_ptr<MachineLink>& link : links) link->Beat();
    lock.lock();
  }
}

// The caller holds the mutex. An unknown name and a wrong token get the same answer, and an entry
// without a hash admits nobody.
HRESULT Machines::CheckHello(const JsonObject& hello) {
  const std::string name = hello["machine"].Text();
  const auto found = machines_.find(name);
  if (found == machines_.end() || found->second.token_hash.empty() ||
      HashToken(hello["token"].Text()) != found->second.token_hash) {
    return Fail(E_ACCESSDENIED, "The machine '{}' is not known by that token.", name);
  }
  // A link that is still in the table but no longer connected does not stand in the way of a new
  // one.
  if (found->second.link && found->second.link->IsConnected()) {
    return Fail(E_ACCESSDENIED, "The machine '{}' has joined already.", name);
  }
  return S_OK;
}

}  // namespace zandrel::server
