/*
 * Checks how parseOrExit ends a process: the status it exits with and what it writes to each
 * stream. Because it may not return, each case runs in a forked child whose two streams go through
 * pipes to the parent, which drains them and then collects the status.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tallycard::cli {
namespace {

// Differs from the statuses 0 and 2 expected of parseOrExit, so a normal return cannot be mistaken
// for an exit.
constexpr int kReturned = 42;

constexpr std::string_view kUsage =
    "Usage of ./tallycard:\n"
    "  -h string\n"
    "    \tSpecify host for server to start on (default \"localhost\")\n"
    "  -p int\n"
    "    \tSpecify port for server to start on (default 8080)\n";

struct ChildRun {
  int Status = -1;  // exit status; kReturned when parseOrExit returned
  std::string Out;
  std::string Err;
};

// Reads until every write end of the pipe is closed or a read fails, then closes the descriptor it
// was given.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Runs parseOrExit on the program's flags in a child process, collecting
// its standard output and standard error.
ChildRun runChild(std::vector<std::string> args) {
  int out[2];
  int err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    std::string program = "./tallycard";
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    // The closing null is not an argument, hence the size minus one passed as the count below.
    argv.push_back(nullptr);
    FlagSet flags(program);
    flags.int64Flag("p", 8080, "Specify port for server to start on");
    flags.stringFlag("h", "localhost", "Specify host for server to start on");
    parseOrExit(flags, static_cast<int>(argv.size() - 1), argv.data());
    // Leaves without running exit handlers or flushing buffers inherited from the test process,
    // and keeps the child from going on with the remaining tests.
    _exit(kReturned);
  }
  // The parent must drop its own write ends, or drain would wait forever for the end of the
  // stream.
  close(out[1]);
  close(err[1]);
  ChildRun run;
  // Output is read to its end first, so the child's error text has to fit in the pipe meanwhile.
  run.Out = drain(out[0]);
  run.Err = drain(err[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  run.Status = WEXITSTATUS(status);
  return run;
}

TEST(ParseOrExit, StatusesAndStandardError) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } kCases[] = {
      {"parsed", {"-p", "9000", "-h", ""}, kReturned, ""},
      {"help", {"-help"}, 0, std::string(kUsage)},
      {"help two dashes", {"--help"}, 0, std::string(kUsage)},
      {"undefined", {"-x"}, 2, "flag provided but not defined: -x\n" + std::string(kUsage)},
      {"bad number", {"-p", "abc"}, 2,
       "invalid value \"abc\" for flag -p: parse error\n" + std::string(kUsage)},
      {"missing value", {"-h"}, 2, "flag needs an argument: -h\n" + std::string(kUsage)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = runChild(c.args);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Err, c.err);
    EXPECT_EQ(run.Out, "");
  }
}

}  // namespace
}  // namespace tallycard::cli
