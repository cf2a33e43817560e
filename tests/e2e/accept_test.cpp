// Failures to accept: temporary ones are logged and retried after a
// growing delay, others end serving with their text.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/handler.h"
#include "server/server.h"
#include "test_server.h"

namespace tallycard {
namespace {

using namespace std::chrono_literals;

void hello(http::ResponseWriter& response, const http::Request&) {
  response.write("This is temporary here, hello");
}

TEST(AcceptTest, OtherFailuresEndServingWithTheirText) {
  // Bound but never listening: accepting on it cannot work.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  testing::LogCapture log;
  server::Server server(fd, hello, server::Server::Options{.Workers = 1, .Log = &log.logger()});
  EXPECT_EQ(server.serve(),
            "accept tcp 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                ": accept4: invalid argument");
  EXPECT_EQ(log.text(), "");
}

TEST(AcceptTest, RetriesTemporaryFailuresWithGrowingDelays) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks that come with it probe memory through a
  // pipe; with every descriptor taken, as here, they report errors of their own.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process: it runs out of descriptors on purpose.
  EXPECT_EXIT(
      {
        testing::TestServer server(hello);
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        rlimit tight = limit;
        tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;  // the client takes the last one
        ::setrlimit(RLIMIT_NOFILE, &tight);
        testing::Client client = server.connect();
        client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        // 5 + 10 + ... + 640 ms of retries, then the delay stops growing.
        std::this_thread::sleep_for(1400ms);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const std::string answer = client.readResponse();
        const std::string text = server.logText();
        std::fputs(text.c_str(), stderr);
        const bool answered = answer.ends_with("\r\n\r\nThis is temporary here, hello");
        std::exit(answered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "http: Accept error: accept tcp 127\\.0\\.0\\.1:[0-9]+: accept4: too many open files; "
      "retrying in 5ms\n"
      ".*http: Accept error: accept tcp 127\\.0\\.0\\.1:[0-9]+: accept4: too many open files; "
      "retrying in 10ms\n"
      ".*retrying in 20ms\n.*retrying in 40ms\n.*retrying in 80ms\n.*retrying in 160ms\n"
      ".*retrying in 320ms\n.*retrying in 640ms\n.*retrying in 1s\n");
}

}  // namespace
}  // namespace tallycard
