#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "contacts/mail_domain.h"
#include "sim/fake_dns.h"

namespace varnelo {
namespace {

using Status = MailDomainStatus;

class MailDomainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dns.set("casalola.es", {{"mx1.casalola.es", "mx2.casalola.es"}, {}, false});
        dns.set("solo-web.es", {{}, {"192.0.2.10"}, false});
        dns.set("no-correo.es", {{"."}, {"192.0.2.11"}, false});
        dns.set("vacio.es", {{}, {}, false});
        dns.set("mudo.es", {{}, {}, true});
        ASSERT_TRUE(dns.start());
    }

    sim::FakeDns dns;
};

TEST_F(MailDomainTest, EachStatusFromWhatTheDnsAnswers) {
    MailDomainChecker checker(parse_dns_server(dns.server()), std::chrono::milliseconds(600));
    struct Case {
        const char* email;
        Status status;
        const char* text;
    };
    for (const auto& c : {Case{"reservas@casalola.es", Status::valid, "válido"},
                          Case{"hola@solo-web.es", Status::valid, "válido"},         // no MX, an A
                          Case{"info@no-correo.es", Status::no_mail, "sin correo"},  // null MX
                          Case{"info@vacio.es", Status::no_mail, "sin correo"},
                          Case{"info@no-existe.es", Status::no_domain, "dominio inexistente"},
                          Case{"info@mudo.es", Status::unknown, "desconocido"}}) {
        const Status status = checker.check_address(c.email);
        EXPECT_EQ(status, c.status) << c.email;
        EXPECT_EQ(mail_domain_status_text(status), c.text) << c.email;
    }
}

TEST_F(MailDomainTest, EachDomainIsAskedAboutOncePerChecker) {
    MailDomainChecker checker(parse_dns_server(dns.server()), std::chrono::milliseconds(600));
    for (const char* email : {"a@casalola.es", "b@CasaLola.ES", "c@casalola.es"}) {
        EXPECT_EQ(checker.check_address(email), Status::valid);
    }
    EXPECT_EQ(dns.questions("casalola.es"), 1);

    EXPECT_EQ(checker.check_address("x@solo-web.es"), Status::valid);
    const int asked = dns.questions("solo-web.es");  // the MX, then the address
    EXPECT_EQ(checker.check_address("y@solo-web.es"), Status::valid);
    EXPECT_EQ(dns.questions("solo-web.es"), asked);
}

TEST(DnsServerSetting, HostAndPortOrNothing) {
    const auto v4 = parse_dns_server("127.0.0.1:5353");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->host, "127.0.0.1");
    EXPECT_EQ(v4->port, 5353);
    const auto v6 = parse_dns_server("[::1]:53");
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->host, "::1");
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000",
                            "localhost:53", "::1:53", "[::1]53", "127.0.0.1:5x"}) {
        EXPECT_FALSE(parse_dns_server(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace varnelo
