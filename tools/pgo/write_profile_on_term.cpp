// Linked only into the instrumented server of the profile-guided build. The
// server runs until it is killed, and a killed process writes no profile, so
// here SIGTERM is taken by a thread of its own, which writes the counters and
// ends the process with status 0. The signal is blocked before main, so every
// thread the server starts inherits the block and only this thread takes it.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

extern "C" void __gcov_dump(void);

namespace {

struct ProfileWriter {
  ProfileWriter() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::thread([term] {
      int signal = 0;
      sigwait(&term, &signal);
      __gcov_dump();
      _exit(0);
    }).detach();
  }
};

const ProfileWriter writer;

}  // namespace
