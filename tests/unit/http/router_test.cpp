/*
 * Sends requests through a Router and checks which handler ran, or which redirect or error was
 * written instead. In the fixture tests a request head is built as text, parsed, and served into a
 * fresh RecordingWriter, while the handler that runs leaves its name in served_. The tests on
 * plain Router objects fill in Method, Target and Path by hand and so bypass the parser. An empty
 * name after serving means that no handler ran, which is why the routing helpers clear it first.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "http/request_parser.h"
#include "recording_writer.h"

namespace tallycard::http {
namespace {

using testing::RecordingWriter;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The program's three routes, with handlers that say who they are.
class RouterTest : public ::testing::Test {
 protected:
  // A pattern ending in "/" takes the whole subtree below it, one without takes just that path. So
  // "/static/x" goes to "static", while "/hello/x" falls through to "/", which takes what no
  // longer pattern does.
  RouterTest() {
    router_.handle("/static/", named("static"));
    router_.handle("/hello", named("text"));
    router_.handle("/", named("page"));
  }

  // The handler captures the fixture itself, so it must not outlive it; router_ is a member and
  // keeps to that. It sets no status, so the 200 expected below is what a plain write leaves in
  // the writer.
  Handler named(std::string name) {
    return [this, name](ResponseWriter& response, const Request&) {
      served_ = name;
      response.write(name);
    };
  }

  // Parses `head` as the server would and routes it.
  RecordingWriter route(std::string_view head) {
    const ParseResult parsed = parseRequest(head);
    // EXPECT and not ASSERT, because ASSERT can only return from a void function. A head that does
    // not parse is therefore reported and still served.
    EXPECT_EQ(parsed.Status, ParseStatus::kComplete) << head;
    // Without this, a redirect would seem to have been served by the handler of the request before
    // it.
    served_.clear();
    RecordingWriter writer;
    router_.serve(writer, parsed.Parsed);
    return writer;
  }

  RecordingWriter get(std::string_view target, std::string_view method = "GET") {
    // The joined head is a temporary that lives until route has returned, so it outlasts both the
    // parsing and the serving.
    return route(std::string(method) + " " + std::string(target) +
                 " HTTP/1.1\r\nHost: example.com\r\n\r\n");
  }

  Router router_;
  // Name of the handler that took the last routed request, empty when the router answered by
  // itself.
  std::string served_;
};

std::string location(const RecordingWriter& writer) {
  for (const auto& [name, value] : writer.fields()) {
    // The name is compared with its case. "(none)" keeps a missing field apart from one with an
    // empty value.
    if (name == "Location") return value;
  }
  return "(none)";
}

// Escapes are decoded before the path is cleaned: "/static/%2e%2e/hello" becomes
// "/static/../hello" and redirects to "/hello". Cleaning and the added slash share one redirect,
// so "/static/x/.." cleans to "/static" and answers "/static/" at once. The query is kept, but an
// escaped "?" belongs to the path, so "/a%3Fb" is a page. An absolute target loses its host in the
// Location.
TEST_F(RouterTest, RoutesAndRedirectsByPath) {
  const struct {
    std::string_view Target;
    std::string_view Handler;   // "" for a redirect
    std::string_view Location;  // for a redirect
  } cases[] = {
      {"/", "page", ""},
      {"/hello", "text", ""},
      {"/hello?x=1&y", "text", ""},
      {"/hell%6F", "text", ""},
      {"/hello/", "page", ""},
      {"/hello/x", "page", ""},
      {"/HELLO", "page", ""},
      {"/static", "", "/static/"},
      {"/static?v=2", "", "/static/?v=2"},
      {"//static", "", "/static/"},
      {"/static/.", "", "/static/"},
      {"/static/./", "", "/static/"},
      {"/static/x/..", "", "/static/"},
      {"/static/", "static", ""},
      {"/static/public/out.css", "static", ""},
      {"/static/public%2Fout.css", "static", ""},
      {"/staticx", "page", ""},
      {"//hello", "", "/hello"},
      {"/./hello", "", "/hello"},
      {"/hello/.", "", "/hello"},
      {"/x/../hello", "", "/hello"},
      {"/static/../hello", "", "/hello"},
      {"/static/%2e%2e/hello", "", "/hello"},
      {"/../../hello", "", "/hello"},
      {"//", "", "/"},
      {"/static//public/", "", "/static/public/"},
      {"/hello/./", "", "/hello/"},
      {"/hello/..", "", "/"},
      {"/.hello", "page", ""},
      {"/..hello/x.", "page", ""},
      {"/favicon.ico", "page", ""},
      {"/a%3Fb", "page", ""},
      {"http://example.com/hello", "text", ""},
      {"http://example.com", "", "/"},
      {"http://example.com//static", "", "/static/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const RecordingWriter writer = get(c.Target);
    // An empty Handler selects the redirect checks, so a row fills in either Handler or Location.
    if (c.Handler.empty()) {
      EXPECT_EQ(writer.Status, 301);
      EXPECT_EQ(location(writer), c.Location);
      // A redirect must come from the router alone; a handler that ran as well would have left its
      // name here.
      EXPECT_EQ(served_, "");
    } else {
      EXPECT_EQ(served_, c.Handler);
      EXPECT_EQ(writer.Status, 200);
      EXPECT_EQ(writer.Body, c.Handler);
    }
  }
}

// A redirect carries a small HTML body for GET, the same fields without the body for HEAD, and
// nothing but the Location for the other methods tried here.
TEST_F(RouterTest, RedirectAnswerByMethod) {
  const std::string_view body = "<a href=\"/static/\">Moved Permanently</a>.\n\n";
  ASSERT_EQ(body.size(), 43u);

  const RecordingWriter got = get("/static");
  EXPECT_EQ(got.Status, 301);
  // The fields are compared as an ordered list, so Content-Type has to be written before Location.
  EXPECT_EQ(got.fields(), (Fields{{"Content-Type", "text/html; charset=utf-8"},
                                {"Location", "/static/"}}));
  EXPECT_EQ(got.Body, body);

  const RecordingWriter head = get("/static", "HEAD");
  EXPECT_EQ(head.Status, 301);
  // HEAD must announce what GET would send, so its fields are checked against the GET answer and
  // not against a second copy.
  EXPECT_EQ(head.fields(), got.fields());
  EXPECT_EQ(head.Body, "");

  for (std::string_view method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    const RecordingWriter other = get("/static", method);
    EXPECT_EQ(other.Status, 301);
    EXPECT_EQ(other.fields(), (Fields{{"Location", "/static/"}}));
    EXPECT_EQ(other.Body, "");
  }
}

// The same target is escaped differently in the two places it appears. In the Location a query
// keeps its "&" and quotes, and bytes outside ASCII become lower-case escapes; in the body the
// query is HTML-escaped and those bytes stay raw. The path is escaped the same in both: "//<x>\""
// gives "/%3Cx%3E%22". "%3F" must stay escaped, or the client would take the rest of the path for
// a query.
TEST_F(RouterTest, RedirectTargetEscaping) {
  const struct {
    std::string_view Target;
    std::string_view Location;
    std::string_view Body;
  } cases[] = {
      {"/static?q=a&b", "/static/?q=a&b",
       "<a href=\"/static/?q=a&amp;b\">Moved Permanently</a>.\n\n"},
      {"/static?\xC3\xA9=1", "/static/?%c3%a9=1",
       "<a href=\"/static/?\xC3\xA9=1\">Moved Permanently</a>.\n\n"},
      {"/static?a\"b'<>", "/static/?a\"b'<>",
       "<a href=\"/static/?a&#34;b&#39;&lt;&gt;\">Moved Permanently</a>.\n\n"},
      {"//a%3Fb?x", "/a%3Fb?x", "<a href=\"/a%3Fb?x\">Moved Permanently</a>.\n\n"},
      {"//caf%C3%A9", "/caf%C3%A9", "<a href=\"/caf%C3%A9\">Moved Permanently</a>.\n\n"},
      {"//<x>\"", "/%3Cx%3E%22", "<a href=\"/%3Cx%3E%22\">Moved Permanently</a>.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const RecordingWriter writer = get(c.Target);
    EXPECT_EQ(writer.Status, 301);
    EXPECT_EQ(location(writer), c.Location);
    EXPECT_EQ(writer.Body, c.Body);
  }
}

// Routing does not filter by method: even "BREW", which is no standard method, reaches the
// handler, so refusing a method is left to the handler.
TEST_F(RouterTest, EveryMethodGetsTheTextRoute) {
  for (std::string_view method : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS",
                                  "TRACE", "BREW"}) {
    SCOPED_TRACE(method);
    const RecordingWriter writer = get("/hello", method);
    EXPECT_EQ(served_, "text");
  }
}

// Some of these hosts match the names of routes, to show that patterns are looked up by path
// alone. An empty Host value must still parse as a complete request.
TEST_F(RouterTest, HostNeverChangesTheRoute) {
  for (std::string_view host : {"static", "hello", "example.com:8080", "", "[::1]:80"}) {
    SCOPED_TRACE(host);
    route("GET /hello HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
    EXPECT_EQ(served_, "text");
    const RecordingWriter redirect =
        route("GET /static HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
    // The Location holds a path without the host, so it is the same for each Host sent.
    EXPECT_EQ(location(redirect), "/static/");
  }
}

// "*" is no path, so not even the "/" route takes it. The answer asks to close the connection
// except under HTTP/1.0, where no field is written at all. The PRI row is the opening of an HTTP/2
// connection, which here has to parse as an ordinary complete request.
TEST_F(RouterTest, AsteriskAnswers400) {
  const struct {
    std::string_view Head;
    Fields Want;
  } cases[] = {
      {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", {{"Connection", "close"}}},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", {{"Connection", "close"}}},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {{"Connection", "close"}}},
      {"GET * HTTP/1.0\r\n\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Head);
    const RecordingWriter writer = route(c.Head);
    EXPECT_EQ(writer.Status, 400);
    EXPECT_EQ(writer.fields(), c.Want);
    EXPECT_EQ(writer.Body, "");
    EXPECT_EQ(served_, "");
  }
}

// CONNECT skips the cleaning of the path but still gets the redirect that adds a subtree's slash.
// A target of host and port has no path, so it is a 404 although "/" is registered.
TEST_F(RouterTest, ConnectRoutesThePathAsSent) {
  const RecordingWriter authority = route("CONNECT example.com:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(authority.Status, 404);
  EXPECT_EQ(authority.fields(), (Fields{{"Content-Type", "text/plain; charset=utf-8"},
                                      {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(authority.Body, "404 page not found\n");
  EXPECT_EQ(served_, "");

  const RecordingWriter slash = route("CONNECT /static HTTP/1.1\r\n\r\n");
  EXPECT_EQ(slash.Status, 301);
  EXPECT_EQ(slash.fields(), (Fields{{"Location", "/static/"}}));
  EXPECT_EQ(slash.Body, "");

  // With GET this path would be redirected to "/hello". Uncleaned, it does not equal "/hello" and
  // falls to the "/" subtree.
  route("CONNECT //hello HTTP/1.1\r\n\r\n");
  EXPECT_EQ(served_, "page");
  route("CONNECT /hello HTTP/1.1\r\n\r\n");
  EXPECT_EQ(served_, "text");
}

// "/a/b/c/" is registered before the shorter "/a/b/", so a router that tried its subtrees in order
// of registration, or in the reverse order, would fail some row. "/a/b/x" must pass over "/a/b/c/"
// and the exact "/a/b" to reach "ab".
TEST(Router, LongestSubtreeFirstWhateverTheOrder) {
  Router router;
  std::string served;
  auto named = [&](std::string name) {
    // The name is captured by copy because the parameter is gone by the time the handler runs;
    // served is shared by reference so that the test sees the change.
    return [&served, name](ResponseWriter&, const Request&) { served = name; };
  };
  router.handle("/", named("root"));
  router.handle("/a/", named("a"));
  router.handle("/a/b/c/", named("abc"));
  router.handle("/a/b/", named("ab"));
  router.handle("/a/b", named("exact ab"));
  const struct {
    std::string_view Path;
    std::string_view Want;
  } cases[] = {
      {"/a/b/c/d", "abc"}, {"/a/b/c/", "abc"}, {"/a/b/x", "ab"}, {"/a/b", "exact ab"},
      {"/a/x", "a"},       {"/a/", "a"},       {"/x", "root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    Request request;
    request.Method = "GET";
    request.Target = c.Path;
    // Target and Path can be equal here because none of these paths holds an escape or a query.
    request.Path = std::string(c.Path);
    RecordingWriter writer;
    served.clear();
    router.serve(writer, request);
    EXPECT_EQ(served, c.Want);
  }
  // "/a/b" is registered itself, so it is not sent on to "/a/b/"; "/a/b/c"
  // is not, so it is.
  Request request;
  request.Method = "GET";
  request.Target = "/a/b/c";
  request.Path = "/a/b/c";
  RecordingWriter writer;
  router.serve(writer, request);
  EXPECT_EQ(writer.Status, 301);
  EXPECT_EQ(location(writer), "/a/b/c/");
}

// Many exact patterns, registered out of order and of mixed lengths: each
// path finds its own, and paths next to them in the table find none.
TEST(Router, FindsEachOfManyExactPatterns) {
  Router router;
  std::string served;
  for (int i = 0; i < 101; ++i) {
    // 37 and 101 have no common factor, so the names r0 to r100 each come up once, in the order
    // r0, r37, r74, r10 and so on.
    const std::string name = "r" + std::to_string(i * 37 % 101);
    router.handle("/" + name, [&served, name](ResponseWriter&, const Request&) { served = name; });
  }
  const auto route = [&router, &served](const std::string& path) {
    Request request;
    request.Method = "GET";
    request.Target = path;
    request.Path = path;
    RecordingWriter writer;
    served.clear();
    router.serve(writer, request);
    return writer.Status == 404 ? std::string("404") : served;
  };
  for (int n = 0; n < 101; ++n) {
    const std::string name = "r" + std::to_string(n);
    EXPECT_EQ(route("/" + name), name);
  }
  // The misses lie close to real names: "/r" is the start of them all, "/r101" is one past the
  // last, and "/r1000" extends "/r100". No "/" is registered here, so a miss has nothing to fall
  // back on.
  for (const std::string miss : {"/r", "/r101", "/r-1", "/q5", "/s50", "/r1000", "/"}) {
    EXPECT_EQ(route(miss), "404") << miss;
  }
}

// The redirect to a registered subtree holds for a path of any length:
// short ones are looked up from the stack, long ones from the heap.
TEST(Router, RedirectToSubtreeWhateverThePathLength) {
  // These are lengths without the final slash. The pattern to be found is one character longer, so
  // 255 looks for 256 characters and 256 for 257, which covers both sides of that size.
  for (const std::size_t length : {254u, 255u, 256u, 300u}) {
    const std::string path = "/" + std::string(length - 1, 'l');
    SCOPED_TRACE(length);
    Router router;
    router.handle(path + "/", [](ResponseWriter&, const Request&) {});
    Request request;
    request.Method = "GET";
    request.Target = path;
    request.Path = path;
    RecordingWriter writer;
    router.serve(writer, request);
    EXPECT_EQ(writer.Status, 301);
    EXPECT_EQ(location(writer), path + "/");
  }
}

TEST(Router, RegistrationErrors) {
  Router router;
  const Handler noop = [](ResponseWriter&, const Request&) {};
  // Registered first so that the last row below is a duplicate.
  router.handle("/x", noop);
  const struct {
    std::string Pattern;
    Handler Serve;
    std::string_view What;
  } cases[] = {
      {"", noop, "http: invalid pattern"},
      {"/y", nullptr, "http: nil handler"},
      {"/x", noop, "http: multiple registrations for /x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      router.handle(c.Pattern, c.Serve);
      // Reached only when handle returned without throwing, so a missing error fails the test too.
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string_view(error.what()), c.What);
    }
  }
  // A failed registration leaves the table as it was.
  Request request;
  request.Method = "GET";
  request.Target = "/y";
  request.Path = "/y";
  RecordingWriter writer;
  router.serve(writer, request);
  // "/y" was offered with a null handler above. A 404 shows that the pattern was not stored before
  // the handler was checked.
  EXPECT_EQ(writer.Status, 404);
}

// A path routed again and again stays with its router and pattern: it
// does not leak into another router, not even one built where the last
// one stood, and a path a subtree took yields to a later registration of
// the path itself.
TEST(Router, RememberedRoutesStayWithTheirRouterAndPattern) {
  std::string served;
  const auto named = [&served](std::string name) {
    return [&served, name](ResponseWriter&, const Request&) { served = name; };
  };
  const auto route = [&served](const Router& router, const std::string& path,
                               std::string_view method = "GET") {
    Request request;
    request.Method = method;
    request.Target = path;
    request.Path = path;
    RecordingWriter writer;
    served.clear();
    router.serve(writer, request);
    // With no handler run, the status stands in for the name, so one comparison covers handlers,
    // redirects and misses.
    return served.empty() ? std::to_string(writer.Status) : served;
  };

  std::optional<Router> router;
  router.emplace();
  router->handle("/hello", named("first"));
  EXPECT_EQ(route(*router, "/hello"), "first");
  // The second request repeats path and router, so it can be answered from a remembered route and
  // must give the same result.
  EXPECT_EQ(route(*router, "/hello"), "first");
  router.reset();
  // The optional builds the new router at the address of the old one, so a route remembered by
  // address alone would still answer "first" here.
  router.emplace();  // in the same storage
  EXPECT_EQ(route(*router, "/hello"), "404");
  router->handle("/hello", named("second"));
  // The 404 just before must not be remembered either, or the new registration would stay hidden.
  EXPECT_EQ(route(*router, "/hello"), "second");
  EXPECT_EQ(route(*router, "/hello", "CONNECT"), "second");
  EXPECT_EQ(route(*router, "/hellO"), "404");
  EXPECT_EQ(route(*router, "/hello/"), "404");

  Router subtrees;
  subtrees.handle("/a/", named("subtree"));
  EXPECT_EQ(route(subtrees, "/a/b"), "subtree");
  subtrees.handle("/a/b", named("exact"));
  EXPECT_EQ(route(subtrees, "/a/b"), "exact");
  // A long path is routed all the same.
  const std::string longPath = "/a/" + std::string(100, 'x');
  // At 103 characters this path also lies in the "/a/" subtree, so "long" shows that the exact
  // pattern wins at this length too.
  subtrees.handle(longPath, named("long"));
  EXPECT_EQ(route(subtrees, longPath), "long");
  EXPECT_EQ(route(subtrees, longPath), "long");
  // Cleaning still redirects a path that is not clean.
  EXPECT_EQ(route(subtrees, "/a/./b"), "301");
}

}  // namespace
}  // namespace tallycard::http
