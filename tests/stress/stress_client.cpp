// Load and fault runs against a real server process on loopback. Each run
// starts its own server (by path), drives it, checks every answer, stops
// the server by its PID and prints its figures. Exit status 0 when every
// check held.
//   stress_client load|slow|faults|fdlimit|abort|ranges|fair --server PATH --public DIR
//                 [--short] [--work DIR]

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_engine.h"
#include "response_scan.h"
#include "server_process.h"
#include "wire.h"

namespace tallycard::stress {
namespace {

using namespace std::chrono_literals;

// The whole body of a /hello answer, 29 bytes; the runs compare against it exactly.
constexpr std::string_view kHello = "This is temporary here, hello";
constexpr const char* kVariableFont = "/static/public/fonts/HankenGrotesk-VariableFont_wght.ttf";
// Must match the font file in the public directory. The slow readers of the fault run also hold
// this number as header text, so both change together.
constexpr std::size_t kVariableFontSize = 132892;

// Filled by main, which insists on Server. Public is read only by the load and fault runs, which
// compare answers with the files on disk.
struct Options {
  std::string Scenario;
  std::string Server;
  std::string Public;
  std::string Work = "/tmp";
  bool Short = false;
};

// Counts checks; every failed one is printed as it happens.
class Verdict {
 public:
  // A failed check does not stop the run; it only turns the exit status to 1 in the end. The lock
  // keeps the counters right if threads report at once.
  void check(bool ok, const std::string& what) {
    std::lock_guard lock(mutex_);
    if (ok) {
      ++passed_;
    } else {
      ++failed_;
      std::printf("FAILED: %s\n", what.c_str());
    }
  }
  // Reads the counters without the lock, so it belongs after the joining of any thread that
  // reports checks.
  int finish() {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  std::mutex mutex_;
  int passed_ = 0;
  int failed_ = 0;
};

// A file that cannot be opened gives an empty string and no error, which is why the runs check the
// sizes before they compare bodies.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Sends no Connection header, so under HTTP/1.1 the connection stays open for further requests.
std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// One fresh connection asks for /hello and must get the 29 bytes.
bool helloAnswers(std::uint16_t port) {
  // The connection is new each time, so a true result shows that the server still accepts, not
  // just that it serves connections it already has.
  ConnectResult c = connectTo(port);
  if (c.Fd < 0) return false;
  std::string leftover;
  bool ok = sendAll(c.Fd, get("/hello"));
  Response r = readResponse(c.Fd, leftover, after(5s));
  ::close(c.Fd);
  return ok && r.Complete && r.Status == 200 && r.Body == kHello;
}

// Takes a copy because it sorts. The rank is rounded down: for 200 values and a share of 0.99 it
// is 0.99 * 199 = 197.01, so values[197]. An empty list gives 0.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

// Samples the server's RSS every 100 ms and keeps the largest.
class RssWatch {
 public:
  explicit RssWatch(const ServerProcess& server) : server_(server), thread_([this] { loop(); }) {}
  // The join waits for the current sleep to end, so leaving the watch's scope can take about 100
  // ms.
  ~RssWatch() {
    stop_ = true;
    thread_.join();
  }
  long peakKb() const { return peak_; }

 private:
  void loop() {
    while (!stop_) {
      // rssKb() gives -1 once the process cannot be read; the maximum with the start value 0
      // ignores that.
      peak_ = std::max(peak_.load(), server_.rssKb());
      std::this_thread::sleep_for(100ms);
    }
  }
  const ServerProcess& server_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  // Must stay the last member: members are built in order of declaration, and the thread reads
  // stop_ and peak_ as soon as it starts.
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// Many concurrent keep-alive connections over /hello and static files.
int runLoadScenario(const Options& options) {
  Verdict verdict;
  const int connections = options.Short ? 1000 : 10000;
  const long requests = options.Short ? 50000 : 1000000;
  // Asks for more than the run strictly needs and accepts a little less: for 10,000 connections it
  // asks for 10,256 descriptors and is content with 10,064.
  const rlim_t limit = raiseFileLimit(static_cast<rlim_t>(connections) + 256);
  verdict.check(limit >= static_cast<rlim_t>(connections) + 64, "client descriptor limit " + std::to_string(limit));

  ServerProcess server(options.Server, options.Work + "/stress_load.log", static_cast<rlim_t>(connections) + 512);
  verdict.check(server.started(), "server started");
  if (!server.started()) return verdict.finish();

  const std::string hello(kHello);
  const std::string css = readFile(options.Public + "/out.css");
  const std::string text = readFile(options.Public + "/some-text.txt");
  const std::string icon = readFile(options.Public + "/images/icon-memory.svg");
  const std::string font = readFile(options.Public + "/fonts/static/HankenGrotesk-Medium.ttf");
  // Catches a wrong public directory here; otherwise empty expected bodies would show up later as
  // a failure on every connection.
  verdict.check(css.size() == 14466 && text.size() == 12 && icon.size() == 831 && font.size() == 66576,
                "public files at their sizes");
  // Half /hello, the rest spread over the kinds of static file.
  std::vector<Exchange> mix = {
      {get("/hello"), hello},
      {get("/static/public/out.css"), css},
      {get("/hello"), hello},
      {get("/static/public/some-text.txt"), text},
      {get("/hello"), hello},
      {get("/static/public/images/icon-memory.svg"), icon},
      {get("/hello"), hello},
      {get("/static/public/fonts/static/HankenGrotesk-Medium.ttf"), font},
      {get("/hello"), hello},
      {get("/static/public/out.css"), css},
  };

  // Warm every path once so that the baseline holds what serving keeps.
  {
    // Four connections with ten requests each over a mix of ten: each connection goes through the
    // whole mix once, from its own starting entry.
    LoadPlan warm{server.port(), 4, 40, 1, mix, 30s};
    LoadResult w = runLoad(warm);
    verdict.check(w.Answered == 40, "warm-up answered");
  }
  std::this_thread::sleep_for(500ms);
  // Both baselines are taken after the warm-up and a pause, since the later checks count
  // everything above them as growth.
  const long baselineKb = server.rssKb();
  const int baselineFiles = server.openFiles();

  // The same plan serves both rounds, so their memory figures can be compared.
  LoadPlan plan{server.port(), connections, requests, 4, mix, options.Short ? 120s : 600s};
  LoadResult result;
  long peakKb = 0;
  {
    RssWatch watch(server);
    result = runLoad(plan);
    // Read while the watch still exists; the braces end the sampling before the figures after the
    // load are taken.
    peakKb = watch.peakKb();
  }
  for (const std::string& why : result.FirstFailures) std::printf("  failure: %s\n", why.c_str());
  verdict.check(!result.TimedOut, "load finished in time");
  verdict.check(result.Failures == 0, std::to_string(result.Failures) + " connections failed");
  verdict.check(result.Answered == requests, "answered " + std::to_string(result.Answered) + " of " + std::to_string(requests));
  // Holds only if every connection was open at one moment, which the engine makes possible by
  // holding back requests until all are settled.
  verdict.check(result.PeakOpen == connections, "peak open " + std::to_string(result.PeakOpen));

  // The server closes its side once it reads the end of each connection.
  for (int i = 0; i < 100 && server.openFiles() > baselineFiles; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1s);
  const long afterKb = server.rssKb();
  const int afterFiles = server.openFiles();
  verdict.check(afterFiles <= baselineFiles, "descriptors back to " + std::to_string(baselineFiles) + ", now " + std::to_string(afterFiles));
  verdict.check(server.running() && helloAnswers(server.port()), "served after the load");
  // Near the baseline: memory that the connections took is given back, all
  // but a small part of the peak's growth and a few megabytes of arenas.
  const long allowance = 8 * 1024 + (peakKb - baselineKb) / 5;
  // With a baseline of 20,480 kB and a peak of 225,280 kB the growth is 204,800 kB; a fifth of it
  // plus 8,192 kB allows 49,152 kB above the baseline.
  verdict.check(afterKb - baselineKb <= allowance,
                "RSS after close " + std::to_string(afterKb) + " kB vs baseline " + std::to_string(baselineKb) + " kB");

  // A second round on the same server: what the first kept is reused, not
  // added to.
  LoadResult again = runLoad(plan);
  // The same wait as after the first round, up to ten seconds for the descriptors to go, so that
  // both RSS readings are taken in like conditions.
  for (int i = 0; i < 100 && server.openFiles() > baselineFiles; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1s);
  const long againKb = server.rssKb();
  verdict.check(again.Failures == 0 && again.Answered == requests, "second round answered in full");
  // Measured against the first round's end and not the baseline. Over 10,000 connections 2,048 kB
  // is about 0.2 kB each, so even a small loss per connection would show.
  verdict.check(againKb <= afterKb + 2048, "RSS after a second round " + std::to_string(againKb) + " kB vs " +
                                               std::to_string(afterKb) + " kB after the first");

  std::printf("load: %d connections (peak open %d), %ld requests answered in %.2f s (%.0f/s), connect %.2f s\n",
              connections, result.PeakOpen, result.Answered, result.RequestSeconds,
              static_cast<double>(result.Answered) / result.RequestSeconds, result.ConnectSeconds);
  std::printf("load: server RSS baseline %.1f MB, peak %.1f MB, after close %.1f MB, after a second round %.1f MB; descriptors %d -> %d\n",
              mb(baselineKb), mb(peakKb), mb(afterKb), mb(againKb), baselineFiles, afterFiles);
  server.stop();
  return verdict.finish();
}

// ---------------------------------------------------------------------------
// Normal clients keep getting answers while many send headers a byte a second.
struct Latencies {
  std::vector<double> Millis;
  long Errors = 0;
};

// Runs one thread and one keep-alive connection per client until the common end time. Each client
// gathers its own figures and merges them under the lock only when it is done, so the lock does
// not disturb the timings. A client stops at its first error, so Errors is at most the number of
// clients.
Latencies normalClients(std::uint16_t port, int clients, std::chrono::milliseconds duration) {
  std::mutex mutex;
  Latencies all;
  std::vector<std::thread> threads;
  const auto end = std::chrono::steady_clock::now() + duration;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      Latencies mine;
      ConnectResult c = connectTo(port);
      if (c.Fd < 0) {
        ++mine.Errors;
      } else {
        std::string leftover;
        const std::string request = get("/hello");
        while (std::chrono::steady_clock::now() < end) {
          // The time runs from before the send to the last byte of the answer; the pause between
          // requests is not part of it.
          const auto start = std::chrono::steady_clock::now();
          if (!sendAll(c.Fd, request)) {
            ++mine.Errors;
            break;
          }
          Response r = readResponse(c.Fd, leftover, after(5s));
          if (!r.Complete || r.Status != 200 || r.Body != kHello) {
            ++mine.Errors;
            break;
          }
          mine.Millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          // About a hundred requests a second per client: normal traffic, not a flood.
          std::this_thread::sleep_for(10ms);
        }
        ::close(c.Fd);
      }
      std::lock_guard lock(mutex);
      all.Errors += mine.Errors;
      all.Millis.insert(all.Millis.end(), mine.Millis.begin(), mine.Millis.end());
    });
  }
  for (auto& t : threads) t.join();
  return all;
}

int runSlowScenario(const Options& options) {
  Verdict verdict;
  const int slow = options.Short ? 200 : 1000;
  const int normal = 64;
  const auto duration = options.Short ? 10s : 60s;
  raiseFileLimit(static_cast<rlim_t>(slow + normal) + 256);
  ServerProcess server(options.Server, options.Work + "/stress_slow.log", static_cast<rlim_t>(slow + normal) + 512);
  verdict.check(server.started(), "server started");
  if (!server.started()) return verdict.finish();

  // The same number of clients on the same server, before any slow client exists, so the two sets
  // of latencies differ only in the load beside them.
  Latencies baseline = normalClients(server.port(), normal, 3s);
  verdict.check(baseline.Errors == 0, "baseline errors " + std::to_string(baseline.Errors));

  // Slow clients: a byte a second of a request that cannot end in the time.
  const std::string request = get("/hello");
  std::vector<int> fds;
  for (int i = 0; i < slow; ++i) {
    ConnectResult c = connectTo(server.port());
    if (c.Fd < 0) {
      verdict.check(false, "slow client connect: " + c.Error);
      break;
    }
    fds.push_back(c.Fd);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> slowErrors{0};
  // A plain variable: the dripper alone writes it, and the main thread reads it only after the
  // join.
  std::size_t sentBytes = 0;
  std::thread dripper([&] {
    // The request is 40 bytes long, so the dripper stops at 36 and the closing blank line stays
    // unsent. However long the run lasts, the server never sees a finished request before the end.
    while (!stop && sentBytes + 4 < request.size()) {
      for (int fd : fds) {
        if (!sendAll(fd, std::string_view(request).substr(sentBytes, 1))) ++slowErrors;
      }
      ++sentBytes;
      // Waits the second in slices of 10 ms so that the join after stop is quick.
      for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(10ms);
    }
  });
  Latencies loaded = normalClients(server.port(), normal, std::chrono::duration_cast<std::chrono::milliseconds>(duration));
  // The dripper must be joined before the rest is sent: sentBytes has to be final, and two senders
  // on one socket would mix up the bytes.
  stop = true;
  dripper.join();
  verdict.check(loaded.Errors == 0, "normal clients' errors under slow clients: " + std::to_string(loaded.Errors));
  verdict.check(slowErrors == 0, "slow clients' send errors " + std::to_string(slowErrors.load()));

  // No time-outs: every slow client is still there and gets its answer now.
  int answered = 0;
  for (int fd : fds) {
    std::string leftover;
    // Continues at the byte where the dripper stopped; the server must have kept the earlier part
    // of each request to be able to answer.
    if (sendAll(fd, std::string_view(request).substr(sentBytes))) {
      Response r = readResponse(fd, leftover, after(5s));
      if (r.Complete && r.Status == 200 && r.Body == kHello) ++answered;
    }
    ::close(fd);
  }
  // Compared with the planned number, so clients that never connected count against the run too.
  verdict.check(answered == slow, "slow clients answered at the end: " + std::to_string(answered));

  const double p50 = percentile(baseline.Millis, 0.5), p99 = percentile(baseline.Millis, 0.99);
  // The bound is the larger of five times the baseline's p99 and 20 ms: a baseline of 1.5 ms
  // leaves 20 ms, one of 6 ms allows 30 ms.
  const double l50 = percentile(loaded.Millis, 0.5), l99 = percentile(loaded.Millis, 0.99);
  // Normal latency: within a few times the baseline, with room for a busy machine.
  verdict.check(l99 <= std::max(5 * p99, 20.0), "p99 under slow clients " + std::to_string(l99) + " ms");
  std::printf("slow: %d slow clients (%zu bytes each in %lld s), %d normal clients\n", slow, sentBytes,
              static_cast<long long>(duration.count()), normal);
  std::printf("slow: baseline %zu requests p50 %.3f ms p99 %.3f ms; with slow clients %zu requests p50 %.3f ms p99 %.3f ms\n",
              baseline.Millis.size(), p50, p99, loaded.Millis.size(), l50, l99);
  server.stop();
  return verdict.finish();
}

// ---------------------------------------------------------------------------
// Clients that reset or close mid-response, and slow readers of a large file.
int runFaultScenario(const Options& options) {
  Verdict verdict;
  const int rounds = options.Short ? 4 : 20;
  const int perKind = options.Short ? 40 : 100;
  const int slowReaders = 16;
  ServerProcess server(options.Server, options.Work + "/stress_faults.log");
  verdict.check(server.started(), "server started");
  if (!server.started()) return verdict.finish();
  const std::string font = readFile(options.Public + "/fonts/HankenGrotesk-VariableFont_wght.ttf");
  verdict.check(font.size() == kVariableFontSize, "variable font size");

  // The page must be long enough to go out in chunks, or "mid-response"
  // means nothing for it.
  {
    ConnectResult c = connectTo(server.port());
    std::string leftover;
    sendAll(c.Fd, get("/"));
    Response r = readResponse(c.Fd, leftover, after(5s));
    ::close(c.Fd);
    verdict.check(r.Complete && r.Status == 200 && r.Chunked && r.Body.size() > 2048,
                  "page is chunked and longer than the response buffer");
  }

  std::vector<long> rss;
  std::atomic<long> slowBad{0}, silentCuts{0};
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::function<void()>> jobs;
    // Reads `atLeast` bytes of the answer (the first arrival when 1), then
    // goes away with a reset or a plain close.
    auto cut = [&](const char* path, bool reset, std::size_t atLeast) {
      return [&server, &silentCuts, path, reset, atLeast] {
        ConnectResult c = connectTo(server.port());
        if (c.Fd < 0) {
          ++silentCuts;
          return;
        }
        timeval wait{5, 0};
        ::setsockopt(c.Fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sendAll(c.Fd, get(path));
        std::string got;
        while (got.size() < atLeast) {
          char chunk[4096];
          ssize_t n = ::recv(c.Fd, chunk, sizeof chunk, 0);
          if (n <= 0) break;
          got.append(chunk, static_cast<std::size_t>(n));
        }
        if (got.size() < atLeast) ++silentCuts;
        if (reset) {
          resetClose(c.Fd);
        } else {
          ::close(c.Fd);
        }
      };
    };
    for (int i = 0; i < perKind; ++i) {
      jobs.push_back(cut(kVariableFont, true, 8192));
      jobs.push_back(cut("/static/public/fonts/static/HankenGrotesk-Bold.ttf", false, 1));
      jobs.push_back(cut("/", true, 1));
      jobs.push_back(cut("/", false, 1));
    }
    for (int i = 0; i < slowReaders; ++i) {
      jobs.push_back([&] {
        ConnectResult c = connectTo(server.port(), "127.0.0.1", 4096);
        if (c.Fd < 0) {
          ++slowBad;
          return;
        }
        sendAll(c.Fd, get(kVariableFont));
        std::string bytes;
        const auto deadline = after(20s);
        while (std::chrono::steady_clock::now() < deadline) {
          char chunk[2048];
          ssize_t n = ::recv(c.Fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (n == 0) break;
          if (n > 0) bytes.append(chunk, static_cast<std::size_t>(n));
          const std::size_t end = bytes.find("\r\n\r\n");
          if (end != std::string::npos && bytes.size() - end - 4 >= kVariableFontSize) break;
          std::this_thread::sleep_for(1ms);
        }
        ::close(c.Fd);
        const std::size_t end = bytes.find("\r\n\r\n");
        const bool ok = end != std::string::npos && bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
                        testing::fieldOf(bytes.substr(0, end), "Content-Length") == "132892" &&
                        bytes.compare(end + 4, std::string::npos, font) == 0;
        if (!ok) ++slowBad;
      });
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&] {
        for (std::size_t j; (j = next.fetch_add(1)) < jobs.size();) jobs[j]();
      });
    }
    for (auto& t : threads) t.join();
    verdict.check(server.running() && helloAnswers(server.port()), "served after round " + std::to_string(round));
    std::this_thread::sleep_for(300ms);
    rss.push_back(server.rssKb());
  }
  verdict.check(silentCuts == 0, std::to_string(silentCuts.load()) + " cut clients got too little before going");
  verdict.check(slowBad == 0, std::to_string(slowBad.load()) + " slow readers got wrong bytes");
  // The first round settles the server's arenas; later rounds must not add.
  verdict.check(rss.back() <= rss.front() + 4096, "RSS grew from " + std::to_string(rss.front()) + " to " +
                                                     std::to_string(rss.back()) + " kB");
  std::printf("faults: %d rounds of %d resets and %d closes mid-response (fonts, page) and %d slow readers\n",
              rounds, 2 * perKind, 2 * perKind, slowReaders);
  std::printf("faults: server RSS per round (MB):");
  for (long kb : rss) std::printf(" %.1f", mb(kb));
  std::printf("\n");
  server.stop();
  return verdict.finish();
}

// ---------------------------------------------------------------------------
// Many-part answers: a Range header that asks for one byte 132,000 times
// gets a 16 MB multipart body. Readers that take it as fast as they can
// must not make the server hold it whole, nor must stalled readers pin
// more than their own headers, in any order of the ranges.
int runRangesScenario(const Options& options) {
  Verdict verdict;
  const int stalled = options.Short ? 30 : 100;
  const auto readFor = options.Short ? 5s : 20s;
  raiseFileLimit(static_cast<rlim_t>(stalled) + 512);
  ServerProcess server(options.Server, options.Work + "/stress_ranges.log");
  verdict.check(server.started(), "server started");
  if (!server.started()) return verdict.finish();

  constexpr int kParts = 132000;
  std::string request = std::string("GET ") + kVariableFont + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-0";
  for (int i = 1; i < kParts; ++i) request += ",0-0";
  request += "\r\n\r\n";
  for (int i = 0; i < 3; ++i) helloAnswers(server.port());
  std::this_thread::sleep_for(300ms);
  const long idle = server.rssKb();

  // The answer as a reader gets it: its length as announced and as sent.
  std::size_t answerLength = 0;
  {
    ConnectResult c = connectTo(server.port());
    std::string leftover;
    sendAll(c.Fd, request);
    Response r = readResponse(c.Fd, leftover, after(30s));
    ::close(c.Fd);
    const std::string length(testing::fieldOf(r.Head, "Content-Length"));
    answerLength = r.Body.size();
    verdict.check(r.Complete && r.Status == 206 && length == std::to_string(r.Body.size()) &&
                      r.Body.size() > 15'000'000,
                  "the many-part answer is whole: " + length + " announced, " + std::to_string(r.Body.size()) + " sent");
  }

  // Readers that take the answer as fast as they can, again and again, at
  // least one on every worker (connections go to the workers in turn).
  const int readers = std::max(options.Short ? 10 : 30, server.threads());
  std::atomic<long> wrong{0}, answers{0};
  long peak = 0;
  {
    RssWatch watch(server);
    std::vector<std::thread> threads;
    const Deadline end = after(std::chrono::duration_cast<std::chrono::milliseconds>(readFor));
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&] {
        ConnectResult c = connectTo(server.port());
        if (c.Fd < 0) {
          ++wrong;
          return;
        }
        std::string leftover;
        while (std::chrono::steady_clock::now() < end) {
          if (!sendAll(c.Fd, request)) break;
          Response r = readResponse(c.Fd, leftover, after(60s));
          if (!r.Complete || r.Status != 206 || r.Body.size() != answerLength) {
            ++wrong;
            break;
          }
          ++answers;
        }
        ::close(c.Fd);
      });
    }
    for (auto& t : threads) t.join();
    peak = watch.peakKb();
  }
  verdict.check(wrong == 0, std::to_string(wrong.load()) + " fast readers got a wrong answer");
  verdict.check(peak <= 64 * 1024, "fast readers' RSS peak " + std::to_string(peak) + " kB");

  // Every worker has now served large heads, and its heap keeps room for
  // the next: from here on, what a stalled reader costs is its own. It
  // may keep its Range header, and no more, whatever the order of the
  // ranges in it.
  std::this_thread::sleep_for(1500ms);
  const auto byteRanges = [](const std::function<std::int64_t(int)>& start) {
    std::string header = "bytes=";
    for (int i = 0; header.size() < 528'000; ++i) {
      if (i > 0) header += ',';
      header += std::to_string(start(i)) + "-" + std::to_string(start(i));
    }
    return header;
  };
  const struct {
    const char* Name;
    std::string Header;
  } kOrders[] = {
      {"the same byte", byteRanges([](int) { return 0; })},
      {"alternating", byteRanges([](int i) { return i % 2; })},
      {"ascending", byteRanges([](int i) { return i % 5000; })},
      {"descending", byteRanges([](int i) { return 4999 - i % 5000; })},
      {"scattered", byteRanges([](int i) { return (static_cast<std::int64_t>(i) * 7919) % 132891; })},
  };
  for (const auto& order : kOrders) {
    const std::string stalledRequest = std::string("GET ") + kVariableFont +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + order.Header + "\r\n\r\n";
    const long warm = server.rssKb();
    std::vector<int> fds;
    for (int i = 0; i < stalled; ++i) {
      ConnectResult c = connectTo(server.port(), "127.0.0.1", 4096);
      if (c.Fd < 0 || !sendAll(c.Fd, stalledRequest)) {
        verdict.check(false, std::string(order.Name) + ": stalled client " + std::to_string(i) + " could not send: " + c.Error);
        if (c.Fd >= 0) ::close(c.Fd);
        continue;
      }
      fds.push_back(c.Fd);
    }
    // Until every stalled answer is as far as it gets.
    std::this_thread::sleep_for(2s);
    const long pinned = server.rssKb();
    const long boundKb = static_cast<long>(1.5 * static_cast<double>(order.Header.size()) / 1024);
    verdict.check(helloAnswers(server.port()), std::string(order.Name) + ": served beside the stalled readers");
    verdict.check(pinned - warm <= stalled * boundKb,
                  std::string(order.Name) + ": " + std::to_string(fds.size()) + " stalled readers hold " +
                      std::to_string(pinned - warm) + " kB");
    for (int fd : fds) resetClose(fd);
    std::this_thread::sleep_for(1500ms);
    const long afterReset = server.rssKb();
    verdict.check(afterReset - warm <= 4 * 1024, std::string(order.Name) + ": after the resets " +
                                                     std::to_string(afterReset - warm) + " kB above the warm server");
    verdict.check(server.running() && helloAnswers(server.port()), std::string(order.Name) + ": served after the resets");
    std::printf("ranges: %s, a %zu-byte header: %zu stalled readers %.1f MB above the warm server (%.1f kB each, %.2f of the header); after their resets %.1f MB\n",
                order.Name, order.Header.size(), fds.size(), mb(pinned - warm),
                static_cast<double>(pinned - warm) / static_cast<double>(std::max<std::size_t>(1, fds.size())),
                static_cast<double>(pinned - warm) * 1024 / static_cast<double>(std::max<std::size_t>(1, fds.size())) /
                    static_cast<double>(order.Header.size()),
                mb(afterReset - warm));
  }

  std::printf("ranges: %d parts, %zu-byte answer; server RSS idle %.1f MB\n", kParts, answerLength, mb(idle));
  std::printf("ranges: %d fast readers, %ld answers in %lld s, RSS peak %.1f MB\n", readers, answers.load(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(readFor).count()), mb(peak));
  server.stop();
  return verdict.finish();
}

// ---------------------------------------------------------------------------
// Clients that flood their connection with requests while they read all
// that comes back keep both directions of the socket busy without pause.
// None of them may hold its worker: beside them, other connections on the
// same workers still get /hello answered within a bound.
class Flooder {
 public:
  Flooder(std::uint16_t port, std::string batch) : batch_(std::move(batch)) {
    ConnectResult c = connectTo(port);
    fd_ = c.Fd;
    if (fd_ < 0) return;
    writer_ = std::thread([this] {
      while (!stop_ && sendAll(fd_, batch_)) {
      }
    });
    // Reads in large pieces, so that the server's socket rarely fills and
    // its writes keep succeeding.
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      for (;;) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        received_ += static_cast<std::size_t>(got);
      }
    });
  }
  ~Flooder() {
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes both threads
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  std::size_t received() const { return received_; }

 private:
  std::string batch_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> received_{0};
  std::thread writer_;
  std::thread reader_;
};

int runFairScenario(const Options& options) {
  Verdict verdict;
  const auto duration = options.Short ? 3s : 10s;
  // Alone, a /hello takes well under a millisecond; a flooder that held
  // its worker kept others waiting for seconds. The bound leaves room for
  // a busy machine.
  constexpr double kWorstWaitMs = 250;

  // Requests longer than their answers, in large writes: the server finds
  // a full read waiting whenever it looks, and its writes never fill the
  // socket.
  std::string pipelined;
  const std::string padded =
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(400, 'p') + "\r\n\r\n";
  for (int i = 0; i < 1000; ++i) pipelined += padded;
  std::string ranges = std::string("GET ") + kVariableFont + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-0";
  for (int i = 1; i < 20000; ++i) ranges += ",0-0";
  ranges += "\r\n\r\n";
  ranges += ranges;
  const struct {
    const char* Name;
    const std::string& Batch;
  } kFloods[] = {{"pipelined /hello", pipelined}, {"many-part range", ranges}};
  // One worker with one flooder; and, in the full form, four workers with
  // a flooder on each.
  std::vector<int> workerCounts = {1};
  if (!options.Short) workerCounts.push_back(4);

  for (const int workers : workerCounts) {
    for (const auto& flood : kFloods) {
      const std::string what = std::string(flood.Name) + ", " + std::to_string(workers) + " worker(s)";
      ServerProcess server(options.Server, options.Work + "/stress_fair.log", 0, workers);
      verdict.check(server.started(), what + ": server started");
      if (!server.started()) continue;
      std::vector<std::unique_ptr<Flooder>> flooders;
      for (int i = 0; i < workers; ++i) flooders.push_back(std::make_unique<Flooder>(server.port(), flood.Batch));
      std::this_thread::sleep_for(300ms);
      Latencies others = normalClients(server.port(), 4 * workers, std::chrono::duration_cast<std::chrono::milliseconds>(duration));
      std::vector<std::size_t> received;
      for (const auto& f : flooders) {
        verdict.check(f->connected(), what + ": flooder connected");
        received.push_back(f->received());
      }
      flooders.clear();
      const double worst = percentile(others.Millis, 1.0);
      verdict.check(others.Errors == 0, what + ": other clients' errors " + std::to_string(others.Errors));
      verdict.check(!others.Millis.empty() && worst <= kWorstWaitMs,
                    what + ": other clients' worst wait " + std::to_string(worst) + " ms");
      for (std::size_t bytes : received) {
        verdict.check(bytes > 1'000'000, what + ": a flooder received " + std::to_string(bytes) + " bytes");
      }
      verdict.check(server.running() && helloAnswers(server.port()), what + ": served after the flood");
      std::printf("fair: %s: %zu answers to the others, p50 %.3f ms, p99 %.3f ms, worst %.3f ms; flooder 1 got %.1f MB\n",
                  what.c_str(), others.Millis.size(), percentile(others.Millis, 0.5), percentile(others.Millis, 0.99),
                  worst, static_cast<double>(received.empty() ? 0 : received[0]) / 1e6);
      server.stop();
    }
  }
  return verdict.finish();
}

// ---------------------------------------------------------------------------
// Out of descriptors: accept errors back off 5ms, 10ms, ... 1s; then service.
int runFdLimitScenario(const Options& options) {
  Verdict verdict;
  ServerProcess server(options.Server, options.Work + "/stress_fdlimit.log");
  verdict.check(server.started(), "server started");
  if (!server.started()) return verdict.finish();
  // The limit is set on the running server: a few descriptors above what it
  // holds idle, whatever its worker count makes that.
  const int idle = server.openFiles();
  // With 20 descriptors in use the limit becomes 26: the server can take six more, and accept then
  // fails for want of a descriptor.
  verdict.check(server.limitFiles(static_cast<rlim_t>(idle) + 6), "limit set");

  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) {
    // The kernel completes the handshake while a connection still waits in the listen queue, so
    // all 40 clients can connect although the server can accept only a few of them.
    ConnectResult c = connectTo(server.port());
    if (c.Fd >= 0) fds.push_back(c.Fd);
  }
  verdict.check(fds.size() == 40, "clients connected " + std::to_string(fds.size()));
  // 5 + 10 + ... + 640 ms is 1.275 s; two capped delays follow by 3.3 s.
  std::this_thread::sleep_for(3800ms);
  for (int fd : fds) ::close(fd);
  // Longer than the one-second cap, so a server that has just begun its longest delay wakes up
  // before the next clients arrive.
  std::this_thread::sleep_for(1500ms);

  int served = 0;
  for (int i = 0; i < 20; ++i) served += helloAnswers(server.port()) ? 1 : 0;
  verdict.check(served == 20, "answered after the clients closed: " + std::to_string(served) + " of 20");
  verdict.check(server.running(), "server still running");

  const std::string log = server.logText();
  // Group 2 is the error text and group 3 the delay. Any number of milliseconds matches, so a
  // wrong delay is caught by the checks below and does not drop out of the list.
  const std::regex line(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) http: Accept error: ([^\n]*); retrying in (\d+ms|1s)\n)");
  std::vector<std::string> delays;
  std::string firstError;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    delays.push_back((*it)[3]);
    if (firstError.empty()) firstError = (*it)[2];
  }
  // Eight doublings from 5 ms and then the cap twice; they must stand next to each other somewhere
  // in the log.
  const std::vector<std::string> doubling = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s", "1s"};
  // A success now and then (a slot freed for a moment) starts the run over;
  // one run must go the whole way to the cap and stay there.
  verdict.check(std::search(delays.begin(), delays.end(), doubling.begin(), doubling.end()) != delays.end(),
                "back-off sequence");
  // Nothing but a run of doubling delays, each run starting over at 5ms.
  bool shaped = true;
  for (std::size_t i = 1; i < delays.size(); ++i) {
    // stoi stops at the first character that is not a digit, so "320ms" gives 320; "1s" needs its
    // own case, or it would count as 1.
    auto ms = [](const std::string& d) { return d == "1s" ? 1000 : std::stoi(d); };
    // After 640ms the double is 1,280, capped to 1,000, which is logged as 1s; after 1s the cap
    // gives 1s again.
    const int want = std::min(2 * ms(delays[i - 1]), 1000);
    if (ms(delays[i]) != want && delays[i] != "5ms") shaped = false;
  }
  verdict.check(shaped, "every delay doubles or starts over");
  // Also fails when no accept error was logged, since firstError is then empty.
  verdict.check(firstError.find("too many open files") != std::string::npos, "error text: " + firstError);
  std::printf("fdlimit: %d descriptors idle, limit %d; %zu accept errors logged, delays:", idle, idle + 6, delays.size());
  for (const std::string& d : delays) std::printf(" %s", d.c_str());
  std::printf("\nfdlimit: first error \"%s\"; %d of 20 answered after\n", firstError.c_str(), served);
  server.stop();
  return verdict.finish();
}

// ---------------------------------------------------------------------------
// A handler that aborts: its connection closes without an answer, the log
// names the client, others are served throughout.
int runAbortScenario(const Options& options) {
  Verdict verdict;
  ServerProcess server(options.Server, options.Work + "/stress_abort.log");
  verdict.check(server.started(), "server started");
  if (!server.started()) return verdict.finish();

  std::atomic<bool> stop{false};
  std::atomic<long> steadyAnswers{0}, steadyErrors{0};
  std::vector<std::thread> steady;
  for (int i = 0; i < 8; ++i) {
    // Each steady client asks again and again on one connection while the aborts go on beside it,
    // so an abort that disturbed other connections would show up as an error here.
    steady.emplace_back([&] {
      ConnectResult c = connectTo(server.port());
      if (c.Fd < 0) {
        ++steadyErrors;
        return;
      }
      std::string leftover;
      // stop is looked at only between exchanges, so ending the run does not cut an answer short
      // and count it as an error.
      while (!stop) {
        sendAll(c.Fd, get("/hello"));
        Response r = readResponse(c.Fd, leftover, after(5s));
        if (!r.Complete || r.Status != 200 || r.Body != kHello) {
          ++steadyErrors;
          break;
        }
        ++steadyAnswers;
      }
      ::close(c.Fd);
    });
  }

  std::vector<std::uint16_t> ports;
  int silent = 0;
  for (int i = 0; i < 20; ++i) {
    ConnectResult c = connectTo(server.port());
    if (c.Fd < 0) continue;
    // Taken while the socket is open: the log names a client by its port, and the search below
    // needs it after the close.
    ports.push_back(localPort(c.Fd));
    sendAll(c.Fd, "GET /abort HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    Drain d = readUntilClose(c.Fd, after(5s));
    // Ended tells a real close from five seconds of silence, and the empty bytes rule out an error
    // page.
    if (d.Ended && d.Bytes.empty()) ++silent;
    ::close(c.Fd);
  }
  verdict.check(silent == 20, "aborted connections closed without an answer: " + std::to_string(silent));

  // An answer already sent on the connection stands; the abort only ends it.
  {
    ConnectResult c = connectTo(server.port());
    ports.push_back(localPort(c.Fd));
    // Three requests in one write: the first must be answered, the second aborts, and the third
    // must get nothing because the connection is gone.
    sendAll(c.Fd, get("/hello") + "GET /abort HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get("/hello"));
    std::string leftover;
    Response first = readResponse(c.Fd, leftover, after(5s));
    Drain rest = readUntilClose(c.Fd, after(5s));
    // Bytes behind the first answer could have arrived with it and then sit in leftover, so both
    // leftover and the rest must be empty.
    verdict.check(first.Complete && first.Body == kHello && leftover.empty() && rest.Ended && rest.Bytes.empty(),
                  "pipelined: one answer, then the close");
    ::close(c.Fd);
  }
  stop = true;
  for (auto& t : steady) t.join();
  // The demand for at least one answer keeps the check from passing when no steady client did any
  // work.
  verdict.check(steadyErrors == 0 && steadyAnswers > 0,
                "steady clients: " + std::to_string(steadyAnswers.load()) + " answers, " +
                    std::to_string(steadyErrors.load()) + " errors");
  verdict.check(server.running() && helloAnswers(server.port()), "served after the aborts");

  std::this_thread::sleep_for(200ms);
  const std::string log = server.logText();
  int logged = 0, traced = 0;
  for (std::uint16_t port : ports) {
    // The colon after the port ends the number, so a search for port 4000 does not find the entry
    // of port 40000.
    const std::string want = " http: panic serving 127.0.0.1:" + std::to_string(port) + ": boom\n";
    std::size_t at = log.find(want);
    if (at == std::string::npos) continue;
    ++logged;
    // The trace runs to the next stamped line: at least one frame, at most 64 KiB.
    const std::size_t from = at + want.size();
    static const std::regex stamp(R"(\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::smatch next;
    // Starts one byte early to keep the newline that ends the panic line: the stamp pattern begins
    // with a newline, so it also matches when the next entry follows at once.
    const std::string tail = log.substr(from - 1);
    // Without a later stamped line the trace runs to the end of the log. The length includes the
    // leading newline, so 0 or 1 means that there is no trace.
    std::size_t length = std::regex_search(tail, next, stamp) ? static_cast<std::size_t>(next.position(0)) : tail.size();
    if (length > 1 && length <= 65536 + 2) ++traced;
  }
  verdict.check(logged == static_cast<int>(ports.size()), "panic lines " + std::to_string(logged) + " of " + std::to_string(ports.size()));
  // Compared with the entries found, not with the aborts, so a missing panic line is reported
  // once, by the check above.
  verdict.check(traced == logged, "stack traces " + std::to_string(traced));
  const std::size_t first = log.find("http: panic serving");
  std::printf("abort: %zu aborts, %d closed silently, %d logged with a trace; steady clients %ld answers, %ld errors\n",
              ports.size(), silent, logged, steadyAnswers.load(), steadyErrors.load());
  if (first != std::string::npos) std::printf("abort: first log entry:\n%s\n", log.substr(first, 600).c_str());
  server.stop();
  return verdict.finish();
}

}  // namespace
}  // namespace tallycard::stress

int main(int argc, char** argv) {
  using namespace tallycard::stress;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      options.Short = true;
    } else if (arg == "--server" && i + 1 < argc) {
      options.Server = argv[++i];
    } else if (arg == "--public" && i + 1 < argc) {
      options.Public = argv[++i];
    } else if (arg == "--work" && i + 1 < argc) {
      options.Work = argv[++i];
    } else if (options.Scenario.empty()) {
      options.Scenario = arg;
    } else {
      std::fprintf(stderr, "unexpected argument %s\n", arg.c_str());
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (options.Server.empty()) {
    std::fprintf(stderr, "usage: stress_client load|slow|faults|fdlimit|abort|ranges|fair --server PATH --public DIR [--short]\n");
    return 2;
  }
  if (options.Scenario == "load") return runLoadScenario(options);
  if (options.Scenario == "slow") return runSlowScenario(options);
  if (options.Scenario == "faults") return runFaultScenario(options);
  if (options.Scenario == "fdlimit") return runFdLimitScenario(options);
  if (options.Scenario == "abort") return runAbortScenario(options);
  if (options.Scenario == "ranges") return runRangesScenario(options);
  if (options.Scenario == "fair") return runFairScenario(options);
  std::fprintf(stderr, "unknown run %s\n", options.Scenario.c_str());
  return 2;
}
