#include "contacts/mail_domain.h"

#include <ares.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/ascii_text.h"
#include "common/platform.h"
#include "common/platform_socket.h"

namespace varnelo {
namespace {

constexpr int TYPE_A = 1;
constexpr int TYPE_MX = 15;
constexpr int TYPE_AAAA = 28;
constexpr int CLASS_IN = 1;

// c-ares leaves Winsock to the program: started before the library and any channel.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::start_network();
        ares_library_init(ARES_LIB_INIT_ALL);
    });
}

// One question's answer: c-ares's status and a copy of the reply.
struct Reply {
    bool done = false;
    int status = ARES_ETIMEOUT;
    std::vector<unsigned char> answer;
};

// c-ares calls this when a question ends, with an answer or an error. abuf belongs to c-ares and
// is gone after the call, so the bytes are copied. Setting done ends the loop in Channel::ask().
void on_reply(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* reply = static_cast<Reply*>(arg);
    reply->done = true;
    reply->status = status;
    if (abuf != nullptr && alen > 0) {
        reply->answer.assign(abuf, abuf + alen);
    }
}

// A c-ares channel that lives for one check.
class Channel {
  public:
    Channel(const std::optional<DnsServer>& server, std::chrono::milliseconds try_limit) {
        init_library();
        ares_options options{};
        // Milliseconds, because ARES_OPT_TIMEOUTMS is passed below.
        options.timeout = static_cast<int>(try_limit.count());
        options.tries = 2;
        ok_ = ares_init_options(&channel_, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) ==
              ARES_SUCCESS;
        if (ok_ && server) {
            const bool v6 = server->host.find(':') != std::string::npos;
            const std::string csv =
                (v6 ? "[" + server->host + "]" : server->host) + ":" + std::to_string(server->port);
            ok_ = ares_set_servers_ports_csv(channel_, csv.c_str()) == ARES_SUCCESS;
        }
    }
    ~Channel() {
        if (channel_ != nullptr) {
            ares_destroy(channel_);
        }
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // One question, answered by the deadline or given up as a time-out.
    Reply ask(const std::string& domain, int type, std::chrono::steady_clock::time_point deadline,
              const StopSignal* stop) {
        Reply reply;
        if (!ok_) {
            reply.status = ARES_ENOTINITIALIZED;
            return reply;
        }
        ares_query(channel_, domain.c_str(), CLASS_IN, type, &on_reply, &reply);
        while (!reply.done) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline || (stop != nullptr && stop->stop_requested())) {
                ares_cancel(channel_);  // calls on_reply with ARES_ECANCELLED
                reply.status = ARES_ETIMEOUT;
                break;
            }
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
            std::vector<platform::SocketPoll> fds;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(bits, i)) {
                    events |= POLLIN;
                }
                if (ARES_GETSOCK_WRITABLE(bits, i)) {
                    events |= POLLOUT;
                }
                if (events != 0) {
                    fds.push_back({sockets[i], events, 0});
                }
            }
            // Short waits, so that the deadline and a stop are seen in time.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            timeval max_wait{
                0, static_cast<decltype(timeval::tv_usec)>(std::min<long long>(left, 100) * 1000)};
            timeval wait{};
            ares_timeout(channel_, &max_wait, &wait);
            const int wait_ms = static_cast<int>(wait.tv_sec * 1000 + wait.tv_usec / 1000);
            const int ready = platform::poll_sockets(fds.data(), fds.size(), wait_ms);
            if (ready <= 0) {
                ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            for (const platform::SocketPoll& fd : fds) {
                const bool readable = (fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
                const bool writable = (fd.revents & POLLOUT) != 0;
                if (readable || writable) {
                    ares_process_fd(channel_, readable ? fd.fd : ARES_SOCKET_BAD,
                                    writable ? fd.fd : ARES_SOCKET_BAD);
                }
            }
        }
        return reply;
    }

  private:
    ares_channel channel_ = nullptr;
    bool ok_ = false;
};

enum class MxAnswer { mail, null_mx, none };

// A real mail host wins wherever it stands in the list; only a list of nothing but null records
// gives null_mx. A reply that cannot be parsed gives none, which sends ask() on to the address
// records.
MxAnswer read_mx(const Reply& reply) {
    ares_mx_reply* records = nullptr;
    if (ares_parse_mx_reply(reply.answer.data(), static_cast<int>(reply.answer.size()), &records) !=
        ARES_SUCCESS) {
        return MxAnswer::none;
    }
    MxAnswer answer = MxAnswer::none;
    for (const ares_mx_reply* r = records; r != nullptr; r = r->next) {
        // RFC 7505: a single MX of preference 0 naming the root says "no mail here".
        const bool null_mx =
            r->host == nullptr || r->host[0] == '\0' || std::strcmp(r->host, ".") == 0;
        if (!null_mx) {
            answer = MxAnswer::mail;
        } else if (answer == MxAnswer::none) {
            answer = MxAnswer::null_mx;
        }
    }
    // The list was allocated by c-ares and has to go back through its own free function.
    ares_free_data(records);
    return answer;
}

// What a question's status says of the domain, when it says enough.
std::optional<MailDomainStatus> settled_by(int status) {
    // An empty result means go on: the domain exists, but the records still have to be looked at
    // or another type asked for. A time-out or a server failure falls to the default, so it is
    // never reported as a missing domain.
    switch (status) {
        case ARES_SUCCESS:
        case ARES_ENODATA:
            return std::nullopt;
        case ARES_ENOTFOUND:
            return MailDomainStatus::no_domain;
        default:
            return MailDomainStatus::unknown;
    }
}

}  // namespace

std::string_view mail_domain_status_text(MailDomainStatus status) {
    switch (status) {
        case MailDomainStatus::valid:
            return "válido";
        case MailDomainStatus::no_mail:
            return "sin correo";
        case MailDomainStatus::no_domain:
            return "dominio inexistente";
        case MailDomainStatus::unknown:
            return "desconocido";
    }
    return "desconocido";
}

std::optional<DnsServer> parse_dns_server(std::string_view text) {
    text = trim(text);
    DnsServer server;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") {
            return std::nullopt;
        }
        server.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        in6_addr address{};
        if (platform::inet_pton(AF_INET6, server.host.c_str(), &address) != 1) {
            return std::nullopt;
        }
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        server.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        in_addr address{};
        if (platform::inet_pton(AF_INET, server.host.c_str(), &address) != 1) {
            return std::nullopt;
        }
    }
    if (port.empty() || port.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    server.port = value;
    return server;
}

std::optional<DnsServer> dns_server_from_environment(LogSink& log) {
    const auto value = platform::environment_variable(DNS_SERVER_VARIABLE);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    auto server = parse_dns_server(*value);
    if (!server) {
        log.log(std::string("⚠️ ") + DNS_SERVER_VARIABLE + " no es un servidor DNS (" + *value +
                "): se espera IP:puerto, como 127.0.0.1:5353; se usan los del sistema");
    }
    return server;
}

MailDomainChecker::MailDomainChecker(std::optional<DnsServer> server,
                                     std::chrono::milliseconds time_limit, const StopSignal* stop)
    : server_(std::move(server)), time_limit_(time_limit), stop_(stop) {}

MailDomainStatus MailDomainChecker::check_domain(const std::string& domain) {
    const std::string key = ascii_lower(domain);
    // 253 characters is the longest name the DNS allows. Names refused here are neither asked
    // about nor kept.
    if (key.empty() || key.size() > 253) {
        return MailDomainStatus::no_domain;
    }
    // Whatever ask() returns is kept, unknown included, so a domain that timed out is not tried
    // again by this checker.
    return *answers_.get(key, [&] { return ask(key); });
}

MailDomainStatus MailDomainChecker::check_address(std::string_view email) {
    // An address without an @ gives an empty domain, which check_domain() reports as no_domain.
    const std::size_t at = email.rfind('@');
    return check_domain(std::string(at == std::string_view::npos ? "" : email.substr(at + 1)));
}

MailDomainStatus MailDomainChecker::ask(const std::string& domain) const {
    // Fixed once for the MX, A and AAAA questions together, so a slow first answer leaves less
    // time for the rest.
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    // Two tries of each question fit in the domain's time.
    Channel channel(server_, time_limit_ / 3);
    const Reply mx = channel.ask(domain, TYPE_MX, deadline, stop_);
    if (const auto settled = settled_by(mx.status)) {
        return *settled;
    }
    if (mx.status == ARES_SUCCESS) {
        switch (read_mx(mx)) {
            case MxAnswer::mail:
                return MailDomainStatus::valid;
            case MxAnswer::null_mx:
                return MailDomainStatus::no_mail;
            case MxAnswer::none:
                break;
        }
    }
    // No MX: mail goes to the domain's own address, if it has one.
    for (const int type : {TYPE_A, TYPE_AAAA}) {
        const Reply address = channel.ask(domain, type, deadline, stop_);
        if (const auto settled = settled_by(address.status)) {
            return *settled;
        }
        // Bytes 6 and 7 of a DNS header hold the number of answers, high byte first: 0 and 2 make
        // 2. A reply too short to hold them counts as having none.
        if (address.status == ARES_SUCCESS && !address.answer.empty()) {
            // An answer with records of the type asked for.
            const int count =
                (address.answer.size() >= 8) ? (address.answer[6] << 8 | address.answer[7]) : 0;
            if (count > 0) {
                return MailDomainStatus::valid;
            }
        }
    }
    // Reached when the domain exists but gave no usable MX and no address of either type.
    return MailDomainStatus::no_mail;
}

}  // namespace varnelo
