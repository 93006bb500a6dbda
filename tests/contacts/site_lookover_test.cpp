#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "contacts/email_finder.h"
#include "contacts/lookup_pool.h"
#include "contacts/no_email_cache.h"
#include "contacts/page_cache.h"
#include "http/http_client.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::FakeSite;
using Strings = std::vector<std::string>;

std::string fixture(const std::string& name) {
    return testing::read_file(testing::testdata_dir() / "contact-pages" / name);
}

// Pages where the text of neighbouring elements used to run into the address.
TEST(ContactPages, AnAddressEndsWhereItsElementEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"taller-pie-redes.html", "taller@talleresgomez.es"},  // social links "fb", "ig", ...
        {"academia-iban.html", "info@academialapiz.es"},       // an IBAN just before it
        {"panaderia-horario.html", "hola@panaderiatrigo.es"},  // "Horario" just after it
    };
    for (const auto& [name, email] : cases) {
        EXPECT_EQ(extract_from_page(fixture(name)), email) << name;
    }
}

TEST(ContactPages, ALegalNoticeLinkedFromAContactPageIsRead) {
    FakeSite site;
    site.page("/", fixture("gestoria-inicio.html"));
    site.page("/contacto", fixture("gestoria-contacto.html"));
    site.page("/aviso-legal", fixture("gestoria-aviso-legal.html"));
    site.start();
    HttpClient http;
    CaptureLog log;
    NoEmailCache none;
    EmailFinder finder(http, log, none);

    EXPECT_EQ(finder.extract_email_from_website(site.base_url() + "/"),
              "administracion@gestoriaribera.es");
    EXPECT_EQ(site.paths().back(), "/aviso-legal");
    EXPECT_EQ(log.lines().back(),
              "   ✅ Email encontrado en /aviso-legal: administracion@gestoriaribera.es");
}

// With the other members asked for, the main page and the legal notice are read even though a
// contact page already gave the address, which stays the one the address alone would get.
TEST(SiteLookover, EveryMemberComesFromOneLookOver) {
    FakeSite site;
    site.page("/contacto",
              "<footer>Reservas: reservas@casalola.es</footer><a href='/aviso-legal'>Legal</a>");
    site.page("/", fixture("restaurante-inicio.html"));
    site.page("/aviso-legal", fixture("restaurante-aviso-legal.html"));
    site.start();
    HttpClient http;
    CaptureLog log;
    NoEmailCache none;
    EmailFinder finder(http, log, none);

    const ContactDetails found = finder.look_over(site.base_url() + "/", true);

    EXPECT_EQ(found.email, "reservas@casalola.es");
    // The web designer's and the data protection agency's addresses are not the business's.
    EXPECT_EQ(found.more_emails, (Strings{"eventos@casalola.es", "administracion@casalola.es"}));
    EXPECT_EQ(found.social[static_cast<int>(SocialNetwork::facebook)],
              "https://www.facebook.com/casalolasevilla");
    EXPECT_EQ(found.social[static_cast<int>(SocialNetwork::linkedin)], std::nullopt);
    EXPECT_EQ(found.whatsapp, "+34612345678");
    EXPECT_EQ(found.tax_id, "B86561412");
    EXPECT_EQ(found.legal_name, "Casa Lola Restauración, S.L.");
    EXPECT_EQ(site.paths(),
              (Strings{"/contact", "/contacto", "/", "/aviso-legal", "/politica-de-privacidad"}));
    EXPECT_EQ(log.lines(), (Strings{"   🔍 Buscando email en páginas de contacto...",
                                    "   ✅ Email encontrado en /contacto: reservas@casalola.es"}));

    // The address alone stops at the first page that shows one.
    FakeSite same;
    same.page("/contacto", "<footer>Reservas: reservas@casalola.es</footer>");
    same.start();
    HttpClient other_http;
    EmailFinder address_only(other_http, log, none);
    EXPECT_EQ(address_only.look_over(same.base_url() + "/", false).email, "reservas@casalola.es");
    EXPECT_EQ(same.paths(), (Strings{"/contact", "/contacto"}));
}

// Lookups side by side name their place: the name and the line's emoji stay apart.
TEST(SiteLookover, ANamedLookupPartsTheNameFromTheEmoji) {
    FakeSite site;
    site.page("/contacto", "<footer>Reservas: reservas@almendro.es</footer>");
    site.start();
    HttpClient http;
    CaptureLog log;
    NoEmailCache none;
    EmailFinder finder(http, log, none);

    EXPECT_EQ(finder.look_over(site.base_url() + "/", false, "Brunch Café Almendro").email,
              "reservas@almendro.es");
    EXPECT_EQ(log.lines(),
              (Strings{"   Brunch Café Almendro 🔍 Buscando email en páginas de contacto...",
                       "   Brunch Café Almendro ✅ Email encontrado en /contacto: "
                       "reservas@almendro.es"}));
}

// Six places on one site, none with an address anywhere: each page is fetched once in the run,
// whether the lookups go one after another or side by side.
TEST(SiteLookover, ASiteSharedBySixPlacesIsFetchedOnce) {
    for (const int workers : {1, 4}) {
        FakeSite site;
        for (int i = 1; i <= 6; ++i) {
            site.page("/tienda/" + std::to_string(i),
                      "<p>Tienda " + std::to_string(i) +
                          "</p><a href='/aviso-legal'>Aviso legal</a>"
                          "<a href='/politica-privacidad'>Privacidad</a>");
        }
        site.page("/contacto", "<form>Escríbenos</form><a href='/aviso-legal'>Legal</a>");
        site.page("/aviso-legal", "<p>Titular: Cadena Ejemplar</p>");
        site.set_latency_ms(5);
        site.start();
        CaptureLog log;
        NoEmailCache none;
        StopSignal stop;
        {
            LookupPool pool(workers, log, none, &stop);
            for (int i = 1; i <= 6; ++i) {
                pool.submit(site.base_url() + "/tienda/" + std::to_string(i), "x");
            }
            while (pool.pending() > 0) {
                EXPECT_EQ(pool.take_next().email, std::nullopt);
            }
        }
        Strings paths = site.paths();
        EXPECT_EQ(paths.size(), CONTACT_PATHS.size() + 6 + 2) << workers;
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << workers;
    }
}

// A host that takes every request and answers none in time: the contact pages stop where the
// main page's time would start, and later places of the run cost no request at all.
TEST(SiteLookover, AHostThatNeverAnswersInTimeCostsOneSiteLimitPerRun) {
    FakeSite site;
    site.set_latency_ms(3000);
    site.start();
    CaptureLog log;
    NoEmailCache none;
    RunEmailCache run;
    {
        HttpClient http;
        EmailFinder finder(http, log, none, &run);
        finder.set_timeouts(0.3, 0.6);
        finder.set_site_time_limit(1.5);
        const std::string first = site.base_url() + "/sede";

        EXPECT_EQ(finder.extract_email_from_website(first), std::nullopt);
        const Strings paths = site.paths();
        ASSERT_FALSE(paths.empty());
        EXPECT_LT(paths.size(), CONTACT_PATHS.size());
        EXPECT_EQ(paths.back(), "/sede");
        const std::string error_line = log.lines().back();
        EXPECT_EQ(error_line.rfind("   ⚠️ Error extrayendo email de " + first + ": ", 0), 0u);

        const std::string second = site.base_url() + "/sucursal";
        EXPECT_EQ(finder.extract_email_from_website(second), std::nullopt);
        EXPECT_EQ(site.paths().size(), paths.size());
        EXPECT_EQ(log.lines().back(), "   ⚠️ Error extrayendo email de " + second +
                                          error_line.substr(error_line.find(": ")));
    }
}

TEST(PageCacheTest, OneFetchPerAddressEvenWhenAskedAtOnce) {
    PageCache<int> cache;
    std::atomic<int> fetches{0};
    std::atomic<bool> second_asking{false};
    std::thread first([&] {
        cache.get("http://casa.es/contacto", [&] {
            ++fetches;
            // Still fetching when the second lookup asks for the same page.
            while (!second_asking) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return 200;
        });
    });
    while (fetches == 0) {
        std::this_thread::yield();
    }
    second_asking = true;
    const auto page = cache.get("http://casa.es/contacto", [&] {
        ++fetches;
        return 404;
    });
    first.join();
    EXPECT_EQ(*page, 200);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(PageCacheTest, AFetchThatFailsKeepsNothing) {
    PageCache<int> cache;
    EXPECT_THROW(cache.get("u", []() -> int { throw std::runtime_error("detenido"); }),
                 std::runtime_error);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(*cache.get("u", [] { return 7; }), 7);
}

}  // namespace
}  // namespace varnelo
