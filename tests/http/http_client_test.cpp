/*
 * These tests drive the HTTP client and its URL helpers against real sockets on the loopback
 * interface, so no outside network is needed. A typical client test registers handlers on a local
 * server, starts it, calls perform() on the test thread and then checks both the result and what
 * the handlers recorded on the server's side. Handlers that stall wait on a release flag shared
 * with the test thread, which lets a server shut down promptly even while a reply is being held.
 * The form encoding, key redaction, link resolution and origin helpers are checked with tables of
 * inputs and expected outputs.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/platform_socket.h"
#include "common/sleeper.h"
#include "http/http_client.h"

namespace varnelo {
namespace {

// An httplib server on 127.0.0.1 with a free port, serving on its own thread.
class LocalServer {
  public:
    // Binding here, before start(), means the port is already known and url() works while handlers
    // are still being set up.
    LocalServer() {
        port_ = server.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
    }
    // The order matters: release() wakes handlers still waiting in hold(), stop() ends the accept
    // loop, and only then can the join return. Without the release, a held handler would delay
    // shutdown until its own limit ran out. The joinable check covers a server that was never
    // started.
    ~LocalServer() {
        release();
        server.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void start() {
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // A stop() that comes before the loop runs would be missed.
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The path is appended as it stands, so it must begin with a slash.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Handlers that hold a reply back wait here; the end of the test lets them go.
    bool hold(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        // The result is the state of the flag: true if released, false if the limit passed first.
        // The predicate also covers a release that came before the wait and wakeups without a
        // cause. The flag is never reset, so after one release every later wait returns at once.
        return cv_.wait_for(lock, limit, [this] { return released_; });
    }
    // Waits up to `ms` milliseconds; returns true at once when released.
    bool hold_ms(int ms) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return released_; });
    }
    void release() {
        {
            // Setting the flag under the mutex stops it from slipping in between a waiter's check
            // and its sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }

    // Public so that each test can register its own handlers directly.
    httplib::Server server;

  private:
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

// A loopback port nothing listens on.
int closed_port() {
    // This function uses raw sockets without going through the client or the server, so it has to
    // start the network itself first.
    platform::start_network();
    const platform::SocketHandle fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to pick a free port, and getsockname() below reads back which one it
    // chose.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // listen() is never called on the socket, and closing it gives the port back, so a later
    // connection attempt finds no listener.
    platform::close_socket(fd);
    return ntohs(addr.sin_port);
}

// Spaces become plus signs, not %20, and UTF-8 text is escaped byte by byte, so é gives %C3%A9.
// Parameters keep their order, an empty value keeps its equals sign, and an empty list gives an
// empty string.
TEST(FormEncode, EncodesLikeAnHtmlForm) {
    struct Case {
        Params params;
        std::string expected;
    };
    const Case cases[] = {
        {{{"query", "restaurantes Madrid Centro"}}, "query=restaurantes+Madrid+Centro"},
        {{{"fields", "place_id,name"}}, "fields=place_id%2Cname"},
        {{{"q", "café & té"}, {"n", "a=b+c/d?"}}, "q=caf%C3%A9+%26+t%C3%A9&n=a%3Db%2Bc%2Fd%3F"},
        {{{"safe", "AZaz09-_.~"}, {"empty", ""}}, "safe=AZaz09-_.~&empty="},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_encode(c.params), c.expected);
    }
}

// The name must be exactly "key", so monkey= and apikey= stay untouched. The value runs up to an
// ampersand, a hash or a closing parenthesis, which keeps the text around a quoted address intact,
// and every occurrence is replaced. An empty value still turns into ***.
TEST(RedactApiKey, RemovesOnlyTheKeyValue) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"http://h/p?query=a&key=AIzaSECRET&fields=x", "http://h/p?query=a&key=***&fields=x"},
        {"http://h/p?key=AIza-_%2B+x", "http://h/p?key=***"},
        {"Failed (http://h/p?key=S1) and (http://h/p?a=1&key=S2#f)",
         "Failed (http://h/p?key=***) and (http://h/p?a=1&key=***#f)"},
        {"http://h/p?monkey=banana&apikey=zz", "http://h/p?monkey=banana&apikey=zz"},
        {"key=", "key=***"},
        {"no address here", "no address here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_api_key(c.in), c.out) << c.in;
    }
}

TEST(HttpClient, SendsEncodedQueryAndHeadersAndReturnsTheReply) {
    LocalServer srv;
    // The handlers write these on a server thread. The test reads them only after perform() has
    // returned, by which time the handler that filled them has produced its reply.
    std::string raw_target, header, method, posted;
    srv.server.Get("/get", [&](const httplib::Request& req, httplib::Response& res) {
        // The target is kept as it was sent, before decoding, so the exact escaping can be
        // compared.
        raw_target = req.target;
        method = req.method;
        header = req.get_header_value("X-Test");
        res.status = 202;
        res.set_content("{\"ok\":true}", "application/json; charset=utf-8");
    });
    srv.server.Post("/post", [&](const httplib::Request& req, httplib::Response& res) {
        method = req.method;
        posted = req.body;
        header = req.get_header_value("Content-Type");
        res.set_content("done", "text/plain");
    });
    srv.start();
    HttpClient client;

    HttpRequest get;
    get.url = srv.url("/get");
    get.query = {{"query", "cafés Madrid"}, {"fields", "place_id,name"}};
    get.headers = {{"X-Test", "valor 1"}};
    HttpResult r = client.perform(get);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(raw_target, "/get?query=caf%C3%A9s+Madrid&fields=place_id%2Cname");
    EXPECT_EQ(method, "GET");
    EXPECT_EQ(header, "valor 1");
    EXPECT_EQ(r.response->status, 202);
    EXPECT_EQ(r.response->content_type, "application/json; charset=utf-8");
    EXPECT_EQ(r.response->body, "{\"ok\":true}");
    // The final address includes the encoded query even when no redirect took place.
    EXPECT_EQ(r.response->final_url, get.url + "?query=caf%C3%A9s+Madrid&fields=place_id%2Cname");

    HttpRequest post;
    post.method = "POST";
    post.url = srv.url("/post");
    post.headers = {{"Content-Type", "application/json"}};
    post.body = R"({"textQuery":"bares"})";
    r = client.perform(post);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(method, "POST");
    EXPECT_EQ(posted, post.body);
    EXPECT_EQ(header, "application/json");
    EXPECT_EQ(r.response->body, "done");
}

// ok() says whether a reply arrived, not whether the server liked the request. Callers must look
// at the status themselves.
TEST(HttpClient, ErrorStatusIsAReplyNotAFailure) {
    LocalServer srv;
    srv.server.Get("/e", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("busy", "text/plain");
    });
    srv.start();
    HttpClient client;
    HttpResult r = client.perform({.url = srv.url("/e")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.error_kind, HttpErrorKind::none);
    EXPECT_EQ(r.response->status, 503);
    EXPECT_EQ(r.response->body, "busy");
}

TEST(HttpClient, KeepsTheConnectionBetweenRequests) {
    LocalServer srv;
    std::vector<int> ports;
    srv.server.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
        // This is the client's own port. A new connection would normally come from a different
        // one, so three equal values show that one connection was reused.
        ports.push_back(req.remote_port);
        res.set_content("x", "text/plain");
    });
    srv.start();
    HttpClient client;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.perform({.url = srv.url("/n")}).ok());
    }
    // Stops the test here if a request is missing, since the lines below index the vector.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0], ports[1]);
    EXPECT_EQ(ports[1], ports[2]);
}

TEST(HttpClient, FollowsRedirectsWithinBounds) {
    LocalServer srv;
    // /r/N redirects to /r/N-1; /r/0 is the final page.
    srv.server.Get(R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0) {
            res.set_content("final", "text/html");
        } else {
            // Odd steps use 302 and even ones 301, so /r/3 goes by 302 to /r/2, by 301 to /r/1 and
            // by 302 to /r/0, which covers both codes in one chain.
            res.set_redirect("/r/" + std::to_string(n - 1), n % 2 ? 302 : 301);
        }
    });
    srv.server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd");
    });
    srv.server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/x");
    });
    srv.start();
    HttpClient client;

    HttpResult r = client.perform({.url = srv.url("/r/3")});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.response->status, 200);
    EXPECT_EQ(r.response->body, "final");
    EXPECT_EQ(r.response->final_url, srv.url("/r/0"));

    HttpRequest too_many{.url = srv.url("/r/3")};
    // The chain from /r/3 needs three redirects, so a limit of two fails on the last one instead
    // of returning the redirect reply as a result.
    too_many.max_redirects = 2;
    r = client.perform(too_many);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind, HttpErrorKind::other);
    EXPECT_NE(r.error.find("redirect"), std::string::npos) << r.error;

    for (const char* path : {"/to-file", "/to-ftp"}) {
        r = client.perform({.url = srv.url(path)});
        EXPECT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error_kind, HttpErrorKind::other) << path;
    }
    // The scheme restriction holds for the first address too, not just for redirect targets.
    r = client.perform({.url = "file:///etc/passwd"});
    EXPECT_FALSE(r.ok());
}

TEST(HttpClient, SilentServerIsATimeout) {
    LocalServer srv;
    auto silent = [&](const httplib::Request&, httplib::Response& res) {
        srv.hold(std::chrono::seconds(10));
        res.set_content("late", "text/plain");
    };
    srv.server.Get("/slow", silent);
    srv.server.Post("/slow", silent);
    srv.start();
    HttpClient client;
    for (const char* method : {"GET", "POST"}) {
        HttpRequest req{.method = method, .url = srv.url("/slow")};
        req.query = {{"key", "AIzaTopSecret"}};
        req.body = std::string(2000, 'x');  // a body just sent must not count as data received
        // One second without data should end the request, well before the handler's ten-second
        // hold does.
        req.read_timeout = 1.0;
        const auto start = std::chrono::steady_clock::now();
        HttpResult r = client.perform(req);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(r.ok()) << method;
        EXPECT_EQ(r.error_kind, HttpErrorKind::timeout) << method << ": " << r.error;
        // The key is part of the requested address, so an error text that quotes the address must
        // have it masked.
        EXPECT_EQ(r.error.find("AIzaTopSecret"), std::string::npos) << r.error;
        // Bounded by the held reply (10 s), not by the time-out, if the time-out were ignored.
        EXPECT_LT(waited, std::chrono::seconds(5)) << method;
    }
    srv.release();
}

TEST(HttpClient, RefusedPortIsUnreachableAndTheKeyIsNotQuoted) {
    HttpClient client;
    HttpRequest req{.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/p"};
    req.query = {{"query", "test"}, {"key", "AIzaTopSecret"}};
    HttpResult r = client.perform(req);
    EXPECT_FALSE(r.ok());
    // A refused connection has its own kind, distinct from a time-out and from a broken reply.
    EXPECT_EQ(r.error_kind, HttpErrorKind::unreachable);
    EXPECT_NE(r.error.find("key=***"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("AIzaTopSecret"), std::string::npos) << r.error;
}

TEST(HttpClient, RefusesBodiesOverTheCapWithoutReadingThemWhole) {
    LocalServer srv;
    // Atomic because the server thread may still be adding to it when the test thread reads it,
    // after the client has given up.
    std::atomic<std::size_t> streamed{0};
    srv.server.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'a'), "text/plain");
    });
    srv.server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        // A chunked reply announces no length, so the client can enforce the cap only by counting
        // bytes as they arrive. The /sized reply covers the case where the length is known up
        // front.
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            std::string chunk(16 * 1024, 'b');
            streamed += chunk.size();
            // Stops by itself far beyond the cap, so a client that reads everything still ends.
            if (streamed > 64 * 1024 * 1024) {
                sink.done();
                return true;
            }
            return sink.write(chunk.data(), chunk.size());
        });
    });
    srv.start();
    HttpClient client;

    HttpRequest req{.url = srv.url("/sized")};
    // The cap is inclusive: a body of 5000 bytes is refused at 4999 and accepted at 5000.
    req.max_body_bytes = 4999;
    HttpResult r = client.perform(req);
    EXPECT_EQ(r.error_kind, HttpErrorKind::too_large);
    EXPECT_FALSE(r.ok());
    req.max_body_bytes = 5000;
    r = client.perform(req);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.response->body.size(), 5000u);

    req.url = srv.url("/endless");
    req.max_body_bytes = 100 * 1024;
    r = client.perform(req);
    EXPECT_EQ(r.error_kind, HttpErrorKind::too_large);
    // The server can run ahead of the client by whatever the socket buffers hold, so the bound is
    // far looser than the 100 KiB cap. It is still half of the 64 MiB at which the handler stops
    // by itself, so a client that read everything would fail here.
    EXPECT_LT(streamed.load(), 32u * 1024 * 1024);
}

TEST(HttpClient, CutReplyIsAFailure) {
    LocalServer srv;
    srv.server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        // The reply promises 1000 bytes but delivers 12. The provider is called again with offset
        // 12 and returns false, so the connection closes with 988 bytes missing.
        res.set_content_provider(1000, "application/json",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         return false;  // drops the connection mid-body
                                     }
                                     return sink.write("{\"results\":[", 12);
                                 });
    });
    srv.start();
    HttpClient client;
    HttpResult r = client.perform({.url = srv.url("/cut")});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind, HttpErrorKind::other);
    EXPECT_FALSE(r.error.empty());
}

TEST(HttpClient, RejectsHeaderInjection) {
    HttpClient client;
    // No server is needed: a request that got as far as connecting to a port without a listener
    // would be reported as unreachable, so the kind checked below shows that the header was turned
    // down first.
    HttpRequest req{.url = "http://127.0.0.1:1/"};
    req.headers = {{"X-A", "v\r\nX-B: w"}};
    HttpResult r = client.perform(req);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind, HttpErrorKind::other);
}

// A server that sends 2 bytes every half second for as long as the client listens (at most
// a minute): fast enough for any speed floor, far too slow to finish.
void serve_trickle(LocalServer& srv) {
    srv.server.Get("/trickle", [&srv](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "text/html", [&srv](size_t offset, httplib::DataSink& sink) {
                // The offset counts bytes already sent, so 240 means 120 writes of 2 bytes at half
                // a second each, or one minute. A hold of zero seconds does not wait and simply
                // reads the release flag.
                if (offset >= 240 || srv.hold(std::chrono::seconds(0))) {
                    sink.done();
                    return true;
                }
                // A failed write means the client has gone, and returning false ends the stream.
                if (!sink.write("<p", 2)) {
                    return false;
                }
                // Waiting on the flag instead of sleeping lets a release cut the pause short.
                srv.hold_ms(500);
                return true;
            });
    });
}

TEST(HttpClient, StopEndsATricklingDownloadWithinASecond) {
    LocalServer srv;
    serve_trickle(srv);
    srv.start();
    // Declared before the client, which is given a pointer to it, so the signal outlives the
    // client.
    StopSignal stop;
    HttpClient client;
    client.set_stop_signal(&stop);

    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        // The delay lets the download get going, so the stop hits a transfer in progress and not a
        // request about to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        stopped_at = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    HttpRequest req{.url = srv.url("/trickle")};
    req.total_timeout = 0;  // only Stop can end it
    const HttpResult r = client.perform(req);
    // Taken before the join so that waiting for the thread is not counted. The join must still
    // come before stopped_at is read, because it is what makes the other thread's write visible
    // here.
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();

    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind, HttpErrorKind::stopped) << r.error;
    EXPECT_LT(ended - stopped_at, std::chrono::seconds(1));
    EXPECT_TRUE(client.stop_requested());

    // Once stopped, no request starts at all.
    int seen = 0;
    srv.server.Get("/other", [&](const httplib::Request&, httplib::Response& res) {
        ++seen;
        res.set_content("x", "text/plain");
    });
    // The signal stays set, so the same client refuses this request itself, and the handler's
    // counter stays at zero.
    const HttpResult next = client.perform({.url = srv.url("/other")});
    EXPECT_EQ(next.error_kind, HttpErrorKind::stopped);
    EXPECT_EQ(seen, 0);
    srv.release();
}

TEST(HttpClient, TotalTimeLimitEndsADownloadThatKeepsTrickling) {
    LocalServer srv;
    serve_trickle(srv);
    srv.start();
    HttpClient client;
    HttpRequest req{.url = srv.url("/trickle")};
    req.query = {{"key", "AIzaTopSecret"}};
    // Data arrives every half second, so a ten-second limit on silence never fires and only the
    // total limit can end this request.
    req.read_timeout = 10.0;
    req.total_timeout = 1.5;
    const auto start = std::chrono::steady_clock::now();
    const HttpResult r = client.perform(req);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind, HttpErrorKind::timeout) << r.error;
    EXPECT_EQ(r.error.find("AIzaTopSecret"), std::string::npos) << r.error;
    // The lower bound shows that the limit did not fire early, with 100 ms of slack below the 1.5
    // seconds.
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_LT(waited, std::chrono::seconds(5));  // the trickle itself lasts a minute
    srv.release();
}

// Two local ports are two origins: the first redirects, the second records what reached it.
TEST(HttpClient, RedirectToAnotherOriginIsRefusedUnlessAllowedAndTheKeyNeverGoesThere) {
    LocalServer home;
    LocalServer elsewhere;
    std::mutex mutex;
    std::vector<std::string> keys_elsewhere;
    int requests_elsewhere = 0;
    // Registered for both methods because a client may turn a redirected POST into a GET,
    // depending on the status code. The mutex is needed because handlers run on server threads.
    const auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        ++requests_elsewhere;
        if (req.has_header("X-Goog-Api-Key")) {
            keys_elsewhere.push_back(req.get_header_value("X-Goog-Api-Key"));
        }
        res.set_content("{\"places\":[]}", "application/json");
    };
    elsewhere.server.Get("/land", record);
    elsewhere.server.Post("/land", record);
    std::string key_at_home;
    // The query chooses the status code and the target, so this one handler serves every
    // combination tested below.
    const auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.get_param_value("code"));
        res.set_header("Location", req.get_param_value("to"));
    };
    home.server.Get("/r", redirect);
    home.server.Post("/r", redirect);
    home.server.Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
        key_at_home = req.get_header_value("X-Goog-Api-Key");
        res.set_content("home", "text/plain");
    });
    home.start();
    elsewhere.start();
    HttpClient client;

    for (const char* method : {"GET", "POST"}) {
        for (const char* code : {"301", "302", "303", "307", "308"}) {
            HttpRequest req{.method = method, .url = home.url("/r")};
            req.query = {{"code", code}, {"to", elsewhere.url("/land")}};
            req.headers = {{"X-Goog-Api-Key", "AIzaTopSecret"}};
            req.body = "{}";
            const HttpResult r = client.perform(req);
            EXPECT_FALSE(r.ok()) << method << " " << code;
            EXPECT_EQ(r.error_kind, HttpErrorKind::redirect_refused) << r.error;
            // The refusal names the target address, so the caller can see where the redirect would
            // have led.
            EXPECT_NE(r.error.find(elsewhere.url("/land")), std::string::npos) << r.error;
            EXPECT_EQ(r.error.find("AIzaTopSecret"), std::string::npos) << r.error;
        }
    }
    {
        // The lock is confined to this block because the handler takes the same mutex. Holding it
        // during the later request to the second server would leave that request waiting.
        std::lock_guard lock(mutex);
        EXPECT_EQ(requests_elsewhere, 0);
        EXPECT_TRUE(keys_elsewhere.empty());
    }

    // A redirect within the same origin is followed as before.
    HttpRequest same{.url = home.url("/r")};
    // The relative target resolves against the first server, so the origin is unchanged and the
    // key header is sent along.
    same.query = {{"code", "302"}, {"to", "/final"}};
    same.headers = {{"X-Goog-Api-Key", "AIzaTopSecret"}};
    HttpResult r = client.perform(same);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.response->body, "home");
    EXPECT_EQ(key_at_home, "AIzaTopSecret");

    // Page fetches may allow it.
    HttpRequest page{.url = home.url("/r")};
    page.query = {{"code", "301"}, {"to", elsewhere.url("/land")}};
    page.cross_origin_redirects = true;
    r = client.perform(page);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.response->final_url, elsewhere.url("/land"));
    std::lock_guard lock(mutex);
    // Only the request that allowed it got through; the ten refused ones never reached the second
    // server.
    EXPECT_EQ(requests_elsewhere, 1);
}

// A relative link replaces the last path segment, surplus ".." steps stop at the root, and
// fragments are dropped. A space is escaped, while existing escapes are not escaped a second time.
// Schemes other than http and https give no result, and neither does a base without a scheme.
TEST(Urls, ResolveLinksAgainstAPage) {
    struct Case {
        const char* base;
        const char* reference;
        std::optional<std::string> resolved;
    };
    const Case cases[] = {
        {"https://casa.es/es/inicio", "aviso-legal", "https://casa.es/es/aviso-legal"},
        {"https://casa.es/es/inicio", "/contactar#form", "https://casa.es/contactar"},
        {"https://casa.es/", "../../x?a=1", "https://casa.es/x?a=1"},
        {"https://casa.es/", "//otra.es/p", "https://otra.es/p"},
        {"http://127.0.0.1:8080/a/b", "c d", "http://127.0.0.1:8080/a/c%20d"},
        {"https://casa.es/", "/qui%C3%A9nes-somos", "https://casa.es/qui%C3%A9nes-somos"},
        {"https://casa.es/", "mailto:info@casa.es", std::nullopt},
        {"https://casa.es/", "javascript:void(0)", std::nullopt},
        {"https://casa.es/", "ftp://casa.es/f", std::nullopt},
        {"casa.es", "/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_url(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
    }
}

// The host is lowercased and a default port is written out, so two addresses of the same origin
// give equal strings. Path and query are left out, IPv6 hosts keep their brackets, and input that
// is not an http or https address gives no origin.
TEST(Urls, OriginsNameSchemeHostAndPort) {
    struct Case {
        const char* url;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://Places.GoogleApis.com/v1/places:searchText", "https://places.googleapis.com:443"},
        {"http://casa.es", "http://casa.es:80"},
        {"http://127.0.0.1:8080/x?key=1", "http://127.0.0.1:8080"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"file:///etc/passwd", std::nullopt},
        {"no es una dirección", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
    }
}

}  // namespace
}  // namespace varnelo
