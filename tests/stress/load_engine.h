#pragma once
// Many keep-alive connections at once, each asking its share of requests
// one after another, every answer checked byte for byte as it streams in.
// Connections are all opened before the first request so that they are
// truly concurrent; epoll on a few threads keeps the client small.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tallycard::stress {

// One request and the body of the 200 answer it must get, framed by
// Content-Length.
struct Exchange {
  std::string Request;
  std::string Body;
};

struct LoadPlan {
  std::uint16_t Port = 0;
  int Connections = 0;
  long Requests = 0;            // in all, split evenly over the connections
  int Threads = 4;
  std::vector<Exchange> Mix;    // connection c asks Mix[(c + k) % size] for its k-th request
  std::chrono::seconds Limit{120};
};

struct LoadResult {
  long Answered = 0;            // answers that matched
  long Failures = 0;            // connections that failed (and stopped)
  std::vector<std::string> FirstFailures;  // a few of the reasons
  int PeakOpen = 0;             // connections open at once, at most
  double ConnectSeconds = 0;
  double RequestSeconds = 0;
  bool TimedOut = false;
};

LoadResult runLoad(const LoadPlan& plan);

}  // namespace tallycard::stress
