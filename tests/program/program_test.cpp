// Runs the real executable with argument vectors and checks what it writes
// to standard error and standard output and how it ends.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The usage text names the program by the path it was started with, and spawn() passes that same
// macro as the first argument.
constexpr char kUsage[] =
    "Usage of " TALLYCARD_BIN ":\n"
    "  -h string\n"
    "    \tSpecify host for server to start on (default \"localhost\")\n"
    "  -p int\n"
    "    \tSpecify port for server to start on (default 8080)\n";

// Matches a stamp such as "2026/12/20 05:42:04 ", 20 characters with the blank at its end;
// unstamped() cuts off that same number.
const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

// Whoever receives a Child must close both descriptors and wait for the process; nothing here does
// so by itself.
struct Child {
  pid_t Pid = -1;
  int Out = -1;
  int Err = -1;
};

// Starts the program with its standard output and standard error on two pipes and returns the
// reading ends.
Child spawn(const std::vector<std::string>& args) {
  int out[2], err[2];
  // The flag closes the pipe's own descriptors when the program is executed. The copies made by
  // dup2() do not inherit it, so the program keeps just 1 and 2.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TALLYCARD_BIN));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv() finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(TALLYCARD_BIN, argv.data());
    // Reached only if execv() failed. _exit() skips the exit handlers and buffers copied from the
    // test process, which would otherwise run or be written twice.
    _exit(127);
  }
  // The parent has to give up its writing ends, or reading would never reach the end of the stream
  // after the program has ended.
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads what `fd` delivers until it ends or `until` holds, within `wait`.
std::string drain(int fd, std::chrono::milliseconds wait,
                  bool (*until)(const std::string&) = nullptr) {
  std::string text;
  // One deadline for the whole call, so a program that writes a little now and then cannot stretch
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + wait;
  // The condition is checked after each read of up to 4,096 bytes, so the text can run past the
  // point that fulfilled it.
  while (!(until && until(text))) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an error both end the reading, and the caller gets whatever came before.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

struct Ended {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the program to its end (it must end within five seconds).
Ended run(const std::vector<std::string>& args) {
  Child child = spawn(args);
  Ended ended;
  // Reading standard error to its end also waits for the program, since the pipe normally ends
  // when the process does. Standard output then needs only a short wait.
  ended.Err = drain(child.Err, std::chrono::seconds(5));
  ended.Out = drain(child.Out, std::chrono::milliseconds(200));
  int status = 0;
  // Asks up to 50 times, a tenth of a second apart. Once the child has been collected, the
  // waitpid() below returns -1, not 0, and leaves the status as it is, so only a program still
  // running is killed.
  for (int i = 0; i < 50 && waitpid(child.Pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (waitpid(child.Pid, &status, WNOHANG) == 0) {
    kill(child.Pid, SIGKILL);
    waitpid(child.Pid, &status, 0);
    ADD_FAILURE() << "the program did not end";
  }
  // An end by a signal becomes -1, which no expected exit status equals.
  ended.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(child.Out);
  close(child.Err);
  return ended;
}

// The lines of `text` with their date stamps checked and removed.
std::vector<std::string> unstamped(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed still counts as a line; empty text gives no lines at all.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
    // A line too short for a stamp is kept whole, as substr(20) would throw on it; the check above
    // has failed by then.
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    start = end + 1;
  }
  return lines;
}

// Binding with port 0 lets the kernel pick a free port, and getsockname() tells which. The socket
// is closed so that the program can bind that number itself.
std::uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Returns the whole answer, head and body. An empty string means that no connection was made,
// which callers take as "not listening yet" and try again.
std::string get(std::uint16_t port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  // Asking to close lets drain() stop at the end of the stream instead of waiting out its five
  // seconds.
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string reply = drain(fd, std::chrono::seconds(5));
  close(fd);
  return reply;
}

TEST(ProgramTest, HelpWritesTheUsageTextAloneAndEndsWithZero) {
  // A value after "-help=" makes no difference. "-h" is missing here because it is the host flag.
  for (const char* arg : {"-help", "--help", "-help=yes"}) {
    SCOPED_TRACE(arg);
    Ended ended = run({arg});
    EXPECT_EQ(ended.Status, 0);
    EXPECT_EQ(ended.Err, kUsage);
    EXPECT_EQ(ended.Out, "");
  }
}

TEST(ProgramTest, UnparsableCommandLinesEndWithTheMessageTheUsageAndTwo) {
  // "08080" is refused while the serving test below passes a port with "0x". In the row with "-h"
  // alone, the flag comes last and has no value to take. The tab in the last row comes back in the
  // message as a backslash and a "t".
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } kCases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"---p"}, "bad flag syntax: ---p"},
      {{"-p", "abc"}, "invalid value \"abc\" for flag -p: parse error"},
      {{"-p="}, "invalid value \"\" for flag -p: parse error"},
      {{"-p", "08080"}, "invalid value \"08080\" for flag -p: parse error"},
      {{"-p", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -p: value out of range"},
      {{"-p", "1", "-h"}, "flag needs an argument: -h"},
      {{"-p", "a\tb"}, "invalid value \"a\\tb\" for flag -p: parse error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Message);
    Ended ended = run(c.Args);
    EXPECT_EQ(ended.Status, 2);
    // These messages carry no date stamp, unlike the lines logged once the program has started, so
    // the text is compared directly.
    EXPECT_EQ(ended.Err, c.Message + "\n" + kUsage);
    EXPECT_EQ(ended.Out, "");
  }
}

// These command lines parse, so the program logs its start before it tries to listen; hence status
// 1 and stamped lines instead of status 2 and the usage.
TEST(ProgramTest, ListeningFailuresFollowTheStartUpLineAndEndWithOne) {
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Holds the port for the last case, so that the program's own bind must fail.
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string busy = std::to_string(ntohs(addr.sin_port));

  // Ports outside 0 to 65535 pass the flag parser and fail only at listening. Host and port are
  // joined by a plain colon without brackets, so "::1" becomes "::1:8080", where the default port
  // shows as well.
  const struct {
    std::vector<std::string> Args;
    std::string Address;
    std::string Fatal;
  } kCases[] = {
      {{"-p", "70000"}, "localhost:70000", "listen tcp: address 70000: invalid port"},
      {{"-p", "-1"}, "localhost:-1", "listen tcp: address -1: invalid port"},
      {{"-h", "::1"}, "::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
      {{"-h", "localhost:9000"}, "localhost:9000:8080",
       "listen tcp: address localhost:9000:8080: too many colons in address"},
      {{"-h", "127.0.0.1", "-p", busy}, "127.0.0.1:" + busy,
       "listen tcp 127.0.0.1:" + busy + ": bind: address already in use"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Fatal);
    Ended ended = run(c.Args);
    EXPECT_EQ(ended.Status, 1);
    EXPECT_EQ(unstamped(ended.Err),
              (std::vector<std::string>{"starting server on " + c.Address, c.Fatal}));
    EXPECT_EQ(ended.Out, "");
  }
  // Not before the loop is done: the last case needs the port taken.
  close(taken);
}

// Starts the program, waits for its start-up line, asks for /hello, stops it.
void expectServes(const std::vector<std::string>& args, const std::string& address,
                  std::uint16_t port) {
  Child child = spawn(args);
  // Returns as soon as the first line is complete, since the program goes on running and the
  // stream does not end.
  std::string err = drain(child.Err, std::chrono::seconds(5),
                          [](const std::string& t) { return t.find('\n') != std::string::npos; });
  EXPECT_EQ(unstamped(err), std::vector<std::string>{"starting server on " + address});
  std::string reply;
  // The start-up line is written before the port is open, so the first connections can be refused.
  // 100 tries, 20 ms apart, give the program about two seconds.
  for (int i = 0; i < 100 && reply.empty(); ++i) {
    reply = get(port, "/hello");
    if (reply.empty()) usleep(20000);
  }
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  // The last 29 characters are the body, whose length is that of this text.
  EXPECT_EQ(reply.substr(reply.size() - 29), "This is temporary here, hello");
  kill(child.Pid, SIGTERM);
  int status = 0;
  waitpid(child.Pid, &status, 0);
  // The program must end by the signal itself; an exit with a status, even 0, would fail here.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(drain(child.Out, std::chrono::milliseconds(100)), "");
  close(child.Out);
  close(child.Err);
}

TEST(ProgramTest, ServesOnTheAddressItsFlagsForm) {
  const std::uint16_t port = freePort();
  const std::string dec = std::to_string(port);
  char hex[16];
  // For example, port 8080 is passed as "0x1f90", and the start-up line must show 8080.
  snprintf(hex, sizeof hex, "0x%x", port);
  {
    SCOPED_TRACE("hexadecimal port, shown in decimal");
    expectServes({"-h", "127.0.0.1", "-p", hex}, "127.0.0.1:" + dec, port);
  }
  {
    SCOPED_TRACE("two dashes and an equals sign; the last flag wins; -- ends the flags");
    // Port 1 is overridden by the later flag. If the arguments behind "--" were still read as
    // flags, port 2 would win.
    expectServes({"--h=127.0.0.1", "-p", "1", "--p=" + dec, "--", "-p", "2"}, "127.0.0.1:" + dec,
                 port);
  }
  {
    SCOPED_TRACE("empty host: every local address");
    // The start-up line then begins with the colon, and the request reaches the server over
    // loopback.
    expectServes({"-h=", "-p", dec}, ":" + dec, port);
  }
}

// The program's own route table, request by request, as a client sees it.
TEST(ProgramTest, RoutesEveryPathToItsAnswer) {
  const std::uint16_t port = freePort();
  Child child = spawn({"-h", "127.0.0.1", "-p", std::to_string(port)});
  // The line's text is not checked here, only waited for.
  drain(child.Err, std::chrono::seconds(5),
        [](const std::string& t) { return t.find('\n') != std::string::npos; });
  std::string first;
  for (int i = 0; i < 100 && first.empty(); ++i) {
    first = get(port, "/hello");
    if (first.empty()) usleep(20000);
  }
  // Each row is a request of its own, so "/static?v=2" appears twice to check two parts of one
  // answer. "%6F" is "o", and so reaches "/hello". Paths that match no route exactly, by case or
  // by a trailing slash, get the titled page. Doubled slashes and ".." are answered with a
  // redirect to the cleaned path.
  const struct {
    std::string Path;
    std::string Want;  // what the answer must hold
  } kCases[] = {
      {"/hell%6F", "\r\n\r\nThis is temporary here, hello"},
      {"/hello?x=1;y", "\r\n\r\nThis is temporary here, hello"},
      {"/hello/", "<title>Quenmoor | tallycard</title>"},
      {"/HELLO", "<title>Quenmoor | tallycard</title>"},
      {"/staticx", "<title>Quenmoor | tallycard</title>"},
      {"/static?v=2", "HTTP/1.1 301 Moved Permanently\r\n"},
      {"/static?v=2", "Location: /static/?v=2\r\n"},
      {"//hello", "Location: /hello\r\n"},
      {"/static/../hello", "Location: /hello\r\n"},
      {"/static/", "<pre>\n<a href=\"public/\">public/</a>\n</pre>\n"},
      {"/static/public/some-text.txt", "Content-Length: 12\r\n"},
      {"/static/public/some-text.txt", "\r\n\r\nhello!\nyoyo\n"},
      {"/static/templates/", "HTTP/1.1 404 Not Found\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Path);
    // Looks for a fragment, not the whole answer, so a row says nothing about the other fields.
    EXPECT_NE(get(port, c.Path).find(c.Want), std::string::npos);
  }
  kill(child.Pid, SIGTERM);
  waitpid(child.Pid, nullptr, 0);
  close(child.Out);
  close(child.Err);
}

}  // namespace
