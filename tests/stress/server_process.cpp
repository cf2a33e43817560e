#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace tallycard::stress {

namespace {

// Whether the server answers a request: a connect alone succeeds as soon
// as it listens, before its workers run, and a test that then changes its
// limits would race their start.
bool answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds the wait when the server listens but does not answer yet; the constructor then tries
  // again.
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  static constexpr char kRequest[] = "GET /hello HTTP/1.1\r\nHost: stress\r\nConnection: close\r\n\r\n";
  // sizeof counts the closing zero byte, which must not be sent.
  ok = ok && ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == sizeof kRequest - 1;
  char head[16] = {};
  ok = ok && ::recv(fd, head, 15, MSG_WAITALL) == 15 &&
       std::string_view(head, 15) == "HTTP/1.1 200 OK";
  ::close(fd);
  return ok;
}

}  // namespace

// Binding to port 0 makes the kernel choose; getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved.
std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

rlim_t raiseFileLimit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

ServerProcess::ServerProcess(const std::string& program, const std::string& logPath, rlim_t fileLimit, int cpus)
    : logPath_(logPath) {
  port_ = freePort();
  const std::string portText = std::to_string(port_);
  pid_ = ::fork();
  if (pid_ == 0) {
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, STDERR_FILENO);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (fileLimit != 0) {
      rlimit limit{fileLimit, fileLimit};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = fileLimit < limit.rlim_max ? fileLimit : limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (cpus > 0) {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      ::sched_getaffinity(0, sizeof mask, &mask);
      cpu_set_t kept;
      CPU_ZERO(&kept);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
          CPU_SET(cpu, &kept);
          ++taken;
        }
      }
      ::sched_setaffinity(0, sizeof kept, &kept);
    }
    ::execl(program.c_str(), program.c_str(), "-h", "127.0.0.1", "-p", portText.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline && running()) {
    if (answers(port_)) {
      started_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A match means the child has been reaped and its PID may be reused, so pid_ is cleared before
  // anything can signal it again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

long ServerProcess::rssKb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int ServerProcess::threads() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

int ServerProcess::openFiles() const {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    // Leaves out the "." and ".." entries.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

bool ServerProcess::limitFiles(rlim_t soft) const {
  rlimit old{};
  // prlimit sets both values at once, so the hard limit is read first and passed back unchanged.
  if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &old) != 0) return false;
  rlimit limit{soft, old.rlim_max};
  return ::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

std::string ServerProcess::logText() const {
  std::ifstream file(logPath_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void ServerProcess::stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // Up to 100 waits of 10 ms; running() reaps the child as soon as it ends.
  for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace tallycard::stress
