/*
 * Answers DNS questions over UDP from a table of zones. start() binds the socket and runs a thread
 * that waits for datagrams, has each one parsed and answered, and sends the reply back to its
 * sender. The zones and the question counts are shared between that thread and the callers, and
 * the mutex guards both. stop() ends the thread before the socket is closed, since the thread uses
 * the handle without a lock.
 */
#include "sim/fake_dns.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "common/platform_socket.h"

namespace varnelo::sim {
namespace {

constexpr std::uint16_t TYPE_A = 1;
constexpr std::uint16_t TYPE_MX = 15;
constexpr std::uint16_t RCODE_NXDOMAIN = 3;
constexpr std::uint16_t RCODE_FORMERR = 1;

// High byte first, as DNS sends numbers: 300 becomes the bytes 0x01 0x2C.
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

// "mail.casa.es" as DNS labels; "." (or "") is the root alone.
std::string encode_name(const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            dot = name.size();
        }
        // Empty labels are skipped, so "." leaves only the closing zero and "casa.es." encodes
        // like "casa.es": 4, "casa", 2, "es", 0. A zero length in the middle would end the name
        // early.
        if (dot > start) {
            out += static_cast<char>(dot - start);
            out += name.substr(start, dot - start);
        }
        start = dot + 1;
    }
    out += '\0';
    return out;
}

}  // namespace

// Owns the socket and closes it.
struct FakeDns::Socket {
    explicit Socket(platform::SocketHandle h) : handle(h) {}
    ~Socket() { platform::close_socket(handle); }
    // A copy would close the same handle a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    platform::SocketHandle handle;
};

FakeDns::FakeDns() = default;

FakeDns::~FakeDns() {
    stop();
}

// Replaces any earlier zone of the domain and may be called while the server runs. Questions are
// looked up in lower case without a final dot, so `domain` must be written that way to be found.
void FakeDns::set(const std::string& domain, DnsZone zone) {
    std::lock_guard lock(mutex_);
    zones_[domain] = std::move(zone);
}

bool FakeDns::start(const std::string& host, int port) {
    if (!platform::start_network()) {
        return false;
    }
    const platform::SocketHandle handle = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (handle == platform::INVALID_SOCKET_HANDLE) {
        return false;
    }
    // Owned from here on, so the failure return below closes it.
    auto socket = std::make_unique<Socket>(handle);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    // `host` must be a numeric IPv4 address, as inet_pton resolves no names. getsockname then
    // overwrites `address` with the bound one, which is how port 0 turns into the real port.
    if (platform::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    // Must be set before the thread starts, because serve() reads it first thing.
    socket_ = std::move(socket);
    host_ = host;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
}

// The join takes up to about one poll timeout, 100 ms, when no datagram arrives. A second call
// finds nothing to join or close, so the destructor can always call it.
void FakeDns::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    socket_.reset();
}

std::string FakeDns::server() const {
    return host_ + ":" + std::to_string(port_);
}

int FakeDns::questions(const std::string& domain) const {
    std::lock_guard lock(mutex_);
    const auto it = asked_.find(domain);
    return it == asked_.end() ? 0 : it->second;
}

void FakeDns::serve() {
    const platform::SocketHandle handle = socket_->handle;
    char buffer[1500];
    while (!stopping_) {
        platform::SocketPoll fd{handle, POLLIN, 0};
        if (platform::poll_sockets(&fd, 1, 100) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        // Winsock counts in int where POSIX counts in size_t; a datagram fits either.
        const auto size = ::recvfrom(handle, buffer, static_cast<int>(sizeof buffer), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        if (size <= 0) {
            continue;
        }
        const std::string reply = answer(std::string(buffer, static_cast<std::size_t>(size)));
        if (!reply.empty()) {
            ::sendto(handle, reply.data(), static_cast<int>(reply.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), from_length);
        }
    }
}

// The reply to one query, or "" to stay silent.
std::string FakeDns::answer(const std::string& query) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(query[i]); };
    if (query.size() < 12) {
        return {};
    }
    // The question: its name as labels, then type and class.
    std::size_t i = 12;
    std::string name;
    while (i < query.size() && byte(i) != 0) {
        const std::size_t length = byte(i);
        // Refuses labels over 63 bytes, which also covers compression pointers, and labels running
        // past the datagram. Such a query gets no reply.
        if (length > 63 || i + 1 + length > query.size()) {
            return {};
        }
        if (!name.empty()) {
            name += '.';
        }
        for (std::size_t k = 0; k < length; ++k) {
            name += static_cast<char>(std::tolower(byte(i + 1 + k)));
        }
        i += 1 + length;
    }
    std::string reply = query.substr(0, 2);  // the id
    const bool recursion = (byte(2) & 0x01) != 0;
    // Needs the zero that ends the name, two bytes of type and two of class. For "casa.es" `i` is
    // 20, so 25 bytes are required; a shorter query gets a bare header with FORMERR.
    if (i + 5 > query.size()) {
        put16(reply, static_cast<std::uint16_t>(0x8000 | RCODE_FORMERR));
        put16(reply, 0);
        put16(reply, 0);
        put16(reply, 0);
        put16(reply, 0);
        return reply;
    }
    const std::uint16_t type = static_cast<std::uint16_t>(byte(i + 1) << 8 | byte(i + 2));
    const std::string question = query.substr(12, i + 5 - 12);

    DnsZone zone;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        // Counted before the silent check, so unanswered questions show in questions() too. The
        // zone is copied under the lock so that set() can replace it while the reply is built.
        ++asked_[name];
        if (const auto it = zones_.find(name); it != zones_.end()) {
            zone = it->second;
            known = true;
        }
    }
    if (known && zone.silent) {
        return {};
    }
    std::vector<std::string> records;  // rdata of each answer
    if (known && type == TYPE_MX) {
        std::uint16_t preference = 10;
        for (const auto& exchange : zone.mx) {
            std::string rdata;
            // Exchangers get 10, 20, 30 in the order given; a null MX has preference 0.
            put16(rdata, exchange == "." ? 0 : preference);
            rdata += encode_name(exchange);
            records.push_back(rdata);
            preference = static_cast<std::uint16_t>(preference + 10);
        }
    } else if (known && type == TYPE_A) {
        for (const auto& text : zone.a) {
            in_addr address{};
            if (platform::inet_pton(AF_INET, text.c_str(), &address) == 1) {
                records.emplace_back(reinterpret_cast<const char*>(&address), 4);
            }
        }
    }
    const std::uint16_t rcode = known ? 0 : RCODE_NXDOMAIN;
    // Reply bit, the query's recursion flag sent back, recursion available, then the code: with
    // recursion asked, a known domain gives 0x8180 and an unknown one 0x8183.
    put16(reply, static_cast<std::uint16_t>(0x8000 | (recursion ? 0x0100 : 0) | 0x0080 | rcode));
    put16(reply, 1);
    put16(reply, static_cast<std::uint16_t>(records.size()));
    put16(reply, 0);
    put16(reply, 0);
    reply += question;
    for (const auto& rdata : records) {
        // A pointer to offset 12, right after the header, so the question must be the first thing
        // that follows it.
        put16(reply, 0xC00C);  // the question's name
        put16(reply, type);
        put16(reply, 1);
        put16(reply, 0);
        put16(reply, 300);
        put16(reply, static_cast<std::uint16_t>(rdata.size()));
        reply += rdata;
    }
    return reply;
}

}  // namespace varnelo::sim
