#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "common/sleeper.h"
#include "contacts/page_cache.h"

namespace varnelo {

// Whether an e-mail address's domain can receive mail, as the DNS tells.
enum class MailDomainStatus {
    valid,      // an MX record, or no MX but an address record
    no_mail,    // a null MX (the domain says it takes no mail), or neither
    no_domain,  // the domain does not exist
    unknown,    // no answer in time (or an answer that says nothing)
};

// "válido", "sin correo", "dominio inexistente", "desconocido".
std::string_view mail_domain_status_text(MailDomainStatus status);

struct DnsServer {
    std::string host;  // an IPv4 or IPv6 address
    int port = 53;
};

// "127.0.0.1:5353" or "[::1]:53"; none for anything else.
std::optional<DnsServer> parse_dns_server(std::string_view text);

// Environment variable that points the checks at another DNS server (tests, the demo).
inline constexpr const char* DNS_SERVER_VARIABLE = "VARNELO_DNS_SERVER";

// The server VARNELO_DNS_SERVER names; none (the system's servers) when it is unset, or when it
// is not a server, which is then logged as a warning.
std::optional<DnsServer> dns_server_from_environment(LogSink& log);

inline constexpr std::chrono::milliseconds MAIL_DOMAIN_TIME_LIMIT{5000};

// Asks the DNS about e-mail domains with c-ares: the domain's MX records, and only when it has
// none its address records (A, then AAAA). Each domain is asked about once in the checker's
// life, and a check of a domain already under way is waited for; one domain takes at most
// `time_limit`. Safe to share between threads. A stop requested ends a check within a tenth of
// a second as unknown.
class MailDomainChecker {
  public:
    explicit MailDomainChecker(std::optional<DnsServer> server = std::nullopt,
                               std::chrono::milliseconds time_limit = MAIL_DOMAIN_TIME_LIMIT,
                               const StopSignal* stop = nullptr);

    MailDomainStatus check_domain(const std::string& domain);
    // The domain after the address's last "@" (letter case aside).
    MailDomainStatus check_address(std::string_view email);

  private:
    MailDomainStatus ask(const std::string& domain) const;

    std::optional<DnsServer> server_;
    std::chrono::milliseconds time_limit_;
    const StopSignal* stop_;
    PageCache<MailDomainStatus> answers_;  // by domain
};

}  // namespace varnelo
