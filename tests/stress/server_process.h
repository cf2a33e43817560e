#pragma once
// A server program started for one stress run: its own process on a free
// loopback port, standard error captured in a file, stopped by its PID.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallycard::stress {

class ServerProcess {
 public:
  // Starts `program -h 127.0.0.1 -p <free port>` with its standard error in
  // `logPath`, raising its descriptor limit to `fileLimit` (0: unchanged),
  // limited to the first `cpus` CPUs of this process's affinity mask (0:
  // all of them; the server starts one worker per CPU it may use), and
  // waits until it accepts. `started()` is false when it never did.
  ServerProcess(const std::string& program, const std::string& logPath, rlim_t fileLimit = 0, int cpus = 0);
  ~ServerProcess();  // stops the process if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return started_; }
  bool running();  // false once the process has ended
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

  long rssKb() const;       // resident set size now, -1 when unreadable
  int openFiles() const;    // descriptors open in the process now
  int threads() const;      // threads of the process now, -1 when unreadable
  // Sets the process's soft descriptor limit while it runs.
  bool limitFiles(rlim_t soft) const;
  std::string logText() const;

  void stop();  // SIGTERM, then SIGKILL after a second, and reaps it

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string logPath_;
  bool started_ = false;
};

// A port that was free on 127.0.0.1 a moment ago.
std::uint16_t freePort();

// Raises this process's soft descriptor limit as far as `wanted` (within the
// hard limit) and returns the limit now in force.
rlim_t raiseFileLimit(rlim_t wanted);

}  // namespace tallycard::stress
