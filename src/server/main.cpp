#include <CLI/CLI.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>

#include "server/jobs/joined_machine.h"
#include "server/jobs/worker.h"
#include "server/local_server.h"

namespace zandrel::server {
namespace {

constexpr int kDefaultPort = 6080;
constexpr int kBadUsage = 2;

// Runs until SIGTERM or SIGINT.
HRESULT Serve(const FileSystemPath& root, int port) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  LocalServer server;
  RETURN_IF_FAILED(server.Start(root, port));
  fmt::print("{}\n", server.Urls().ToString());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  return S_OK;
}

int Main(int argc, char** argv) {
  std::string root;
  int port = kDefaultPort;
  bool is_worker = false;
  std::string join_url;
  std::string machine;
  CLI::App app("A local GIS server and portal. When it is ready it prints its URLs as one line of JSON.");
  app.set_version_flag("--version", ZANDREL_VERSION);
  app.add_option("--root", root, "The folder that holds all its state; made on the first start")
      ->type_name("DIR")
      ->required();
  app.add_option("--port", port, "The port on 127.0.0.1; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_flag("--worker", is_worker)->group("");
  app.add_option("--join", join_url,
                 "Runs as a machine of the server whose admin URL this is, with its token in ZANDREL_MACHINE_TOKEN")
      ->type_name("ADMINURL");
  app.add_option("--machine", machine, "The name of the machine that joins")->type_name("NAME");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_SUCCESS : kBadUsage;
  }

  // SQLite counts the memory of every connection under one lock of the process. The server's threads, which each open
  // the databases that they describe, would wait for one another there; nobody reads the counts.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // The root is the server's own, and all that it and its workers make in it is too: passwords, tokens and data.
  umask(077);
  // A file that reaches the most that the process may write is a full disk to the server and its workers, which answer
  // it as one, and not the end of the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (is_worker) RunWorker(root);
  const HRESULT hr = CatchExceptions([&] {
    return join_url.empty() ? Serve(root, port) : RunJoinedMachine(join_url, machine, FileSystemPath(root).Absolute());
  });
  if (FAILED(hr)) fmt::print(stderr, "zandrel-server: {}\n", DescribeFailure(hr));
  return FAILED(hr) ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace
}  // namespace zandrel::server

int main(int argc, char** argv) { return zandrel::server::Main(argc, argv); }
