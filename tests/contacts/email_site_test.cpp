/*
 * Runs whole website lookups against a fake HTTP site and compares the address returned, the paths
 * requested in order, the log lines and what the failure cache holds afterwards. A lookup goes
 * through the contact paths at the site root, then the given address, then up to eight links found
 * on that page, and ends at the first address it finds. NoEmailCache keeps the addresses whose
 * lookup failed, while RunEmailCache lets several finders share what was found. Because a
 * remembered address is answered without a request, tests that do several lookups on one site use
 * a new path for each, or clear the recorded requests before repeating one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/sleeper.h"

#include "contacts/email_finder.h"
#include "contacts/no_email_cache.h"
#include "http/http_client.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::FakeSite;
using Strings = std::vector<std::string>;

Strings all_contact_paths() {
    return Strings(CONTACT_PATHS.begin(), CONTACT_PATHS.end());
}

// Member order matters: finder is built from http, log and cache, so it comes last and is
// destroyed first, and http is destroyed before site. Moving finder up would hand it members not
// yet constructed.
class EmailSiteTest : public ::testing::Test {
  protected:
    void SetUp() override { site.start(); }

    std::optional<std::string> lookup(const std::string& url) {
        return finder.extract_email_from_website(url);
    }

    FakeSite site;
    HttpClient http;
    CaptureLog log;
    NoEmailCache cache;
    EmailFinder finder{http, log, cache};
};

// The given address lies under /es/, yet the contact paths are expected without that prefix, so
// they are built from the site root. The page offers no links, which makes the given address the
// last request.
TEST_F(EmailSiteTest, TriesEveryContactPageAtTheRootThenTheAddressAndRemembersFailure) {
    site.page("/es/inicio", "<p>Bienvenidos</p>");
    const std::string url = site.base_url() + "/es/inicio";

    EXPECT_EQ(lookup(url), std::nullopt);

    Strings expected = all_contact_paths();
    expected.push_back("/es/inicio");
    EXPECT_EQ(site.paths(), expected);
    for (const auto& request : site.requests()) {
        EXPECT_EQ(request.user_agent, EMAIL_USER_AGENT);
    }
    EXPECT_EQ(log.lines(), (Strings{"   🔍 Buscando email en páginas de contacto...",
                                    "   🔍 Buscando email en página principal...",
                                    "   ❌ No se encontró email válido en " + url}));
    EXPECT_TRUE(cache.contains(url));

    // The second lookup of the same address costs nothing and says nothing.
    site.clear_requests();
    EXPECT_EQ(lookup(url), std::nullopt);
    EXPECT_TRUE(site.paths().empty());
    // Still the three lines of the first lookup: a remembered failure returns before even the
    // first "Buscando" line is written.
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(EmailSiteTest, StopsAtTheFirstContactPageWithAnAddress) {
    // The first, second and twentieth path: for index 1 exactly two requests are expected, for
    // index 19 exactly twenty. This needs CONTACT_PATHS to keep at least 20 entries. Each round
    // has its own site and finder, so no request or found address carries over from the round
    // before.
    for (const std::size_t index : {std::size_t{0}, std::size_t{1}, std::size_t{19}}) {
        FakeSite other;
        const std::string path(CONTACT_PATHS[index]);
        other.page(path, "<footer>Escríbenos: hola@casa.es</footer>");
        other.start();
        const std::string url = other.base_url() + "/inicio";
        HttpClient client;  // closed before the site stops
        EmailFinder own_finder(client, log, cache);

        EXPECT_EQ(own_finder.extract_email_from_website(url), "hola@casa.es");
        const Strings tried(CONTACT_PATHS.begin(), CONTACT_PATHS.begin() + index + 1);
        EXPECT_EQ(other.paths(), tried);
        EXPECT_EQ(log.lines().back(), "   ✅ Email encontrado en " + path + ": hola@casa.es");
        EXPECT_FALSE(cache.contains(url));  // found: looked up again next time
    }
}

TEST_F(EmailSiteTest, ReadsOnlyContactPagesThatEndWithStatus200) {
    site.page("/contact", "<footer>error@casa.es</footer>", "text/html", 500);
    site.page("/contacto", "<footer>ausente@casa.es</footer>", "text/html", 404);
    site.redirect("/contact-us", "/nuevo-contacto", 301);
    site.page("/nuevo-contacto", "<footer>nuevo@casa.es</footer>");

    EXPECT_EQ(lookup(site.base_url()), "nuevo@casa.es");
    EXPECT_EQ(log.lines().back(), "   ✅ Email encontrado en /contact-us: nuevo@casa.es");
}

TEST_F(EmailSiteTest, FollowsARedirectOfTheMainPage) {
    site.redirect("/", "/home");
    site.page("/home", "<a href='mailto:casa@gmail.com'>m</a>");

    EXPECT_EQ(lookup(site.base_url() + "/"), "casa@gmail.com");
    EXPECT_EQ(log.lines().back(), "   ✅ Email encontrado en página principal: casa@gmail.com");
    EXPECT_EQ(site.paths().back(), "/home");
}

// The body holds an address here too, but the error status wins and the body yields nothing. Each
// status gets its own path, since the first failure is remembered and a repeated address would be
// answered without a request.
TEST_F(EmailSiteTest, MainPageErrorStatusIsLoggedAndRemembered) {
    struct Case {
        int status;
        std::string error;
    };
    for (const auto& c :
         {Case{404, "404 Client Error for url: "}, Case{503, "503 Server Error for url: "}}) {
        const std::string url = site.base_url() + "/roto" + std::to_string(c.status);
        site.page("/roto" + std::to_string(c.status), "<p>x@casa.es</p>", "text/html", c.status);

        EXPECT_EQ(lookup(url), std::nullopt);
        EXPECT_EQ(log.lines().back(),
                  "   ⚠️ Error extrayendo email de " + url + ": " + c.error + url);
        EXPECT_TRUE(cache.contains(url));
    }
}

TEST_F(EmailSiteTest, DecodesEachPageByItsCharset) {
    // "é" glued to the address: decoded right it is a letter and there is no word boundary.
    struct Case {
        const char* content_type;
        std::optional<std::string> email;
    };
    const std::string body = "<p>caf\xe9info@casa.es</p>";
    int n = 0;
    for (const auto& c :
         {Case{"text/html; charset=ISO-8859-1", std::nullopt}, Case{"text/html", std::nullopt},
          Case{"text/html; charset=utf-8", "info@casa.es"}}) {
        const std::string path = "/p" + std::to_string(n++);
        site.page(path, body, c.content_type);
        EXPECT_EQ(lookup(site.base_url() + path), c.email) << c.content_type;
    }
    site.page("/sin-tipo", "<p>Información: info@casa.es — llámenos</p>", "");
    EXPECT_EQ(lookup(site.base_url() + "/sin-tipo"), "info@casa.es");
}

// A connection failure on a contact page only skips that page, whereas the same failure on the
// main page ends the lookup with an error line.
TEST_F(EmailSiteTest, ARedirectToADeadHostDoesNotEndTheContactPages) {
    site.redirect("/contact", "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/");
    site.page("/about", "<div class=info>hola@casa.es</div>");

    EXPECT_EQ(lookup(site.base_url()), "hola@casa.es");
    EXPECT_EQ(log.lines().back(), "   ✅ Email encontrado en /about: hola@casa.es");
}

TEST_F(EmailSiteTest, UnreachableHostIsLoggedAndRemembered) {
    const std::string url = "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/x";

    EXPECT_EQ(lookup(url), std::nullopt);
    const Strings lines = log.lines();
    // Three lines in total means the refused contact pages leave no line of their own. The check
    // is an ASSERT because the indexing below needs all three. Only the start of the last line is
    // compared, leaving the wording of the connection error open.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "   🔍 Buscando email en página principal...");
    EXPECT_EQ(lines[2].rfind("   ⚠️ Error extrayendo email de " + url + ": ", 0), 0u)
        << lines[2];
    EXPECT_TRUE(cache.contains(url));
}

TEST_F(EmailSiteTest, AddressesThatAreNotWebPagesFailWithoutARequest) {
    for (const std::string url : {"casa.es", "ftp://casa.es/"}) {
        EXPECT_EQ(lookup(url), std::nullopt);
        EXPECT_EQ(log.lines().back(), "   ⚠️ Error extrayendo email de " + url +
                                          ": Invalid URL '" + url +
                                          "': not an http or https address");
        EXPECT_TRUE(cache.contains(url));
    }
    // One line per address: the check on the scheme comes before the "Buscando" lines, and the
    // rejected address is remembered like any other failure.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(site.paths().empty());
}

// The limit applies to the reason alone, not to the whole log line. "410 Client Error for url: "
// takes 26 characters, so 74 remain for the URL, and the 151-character path makes sure the cut
// falls inside it.
TEST_F(EmailSiteTest, ErrorTextIsCutToHundredCharacters) {
    const std::string path = "/" + std::string(150, 'n');
    site.page(path, "", "text/html", 410);

    EXPECT_EQ(lookup(site.base_url() + path), std::nullopt);
    const std::string line = log.lines().back();
    const std::string prefix =
        "   ⚠️ Error extrayendo email de " + site.base_url() + path + ": ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u);
    EXPECT_EQ(line.substr(prefix.size()),
              ("410 Client Error for url: " + site.base_url() + path).substr(0, 100));
}

// Links are followed by kind, not by their place on the page: the legal notice comes last in the
// markup but is fetched first, and its upper-case path still counts. /blog is no candidate, the
// link to another port is dropped, and /contacto was already tried as a contact path.
// "es/contactar#formulario" resolves to /es/contactar without its fragment. /quienes-somos has an
// address but is never requested, because /privacidad answers first.
TEST_F(EmailSiteTest, FollowsLegalThenContactThenPrivacyLinksOfTheMainPage) {
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(testing::refused_port());
    site.page("/",
              "<nav><a href='/blog'>Blog</a>"
              "<a href='/privacidad'>Política de privacidad</a>"
              "<a href='/quienes-somos'>Nosotros</a>"
              "<a href='" +
                  elsewhere +
                  "/contacto'>Contacto</a>"
                  "<a href='/contacto'>Contacto</a>"
                  "<a href='es/contactar#formulario'>Escríbenos</a>"
                  "<a href='/AVISO-LEGAL.html'>Legal</a></nav>");
    site.page("/es/contactar", "<form>Formulario</form>");
    site.page("/AVISO-LEGAL.html", "<p>Titular: Casa Pepe SL</p>");
    site.page("/privacidad", "<p>Responsable del tratamiento: dpo@casapepe.es</p>");
    site.page("/quienes-somos", "<p>equipo@casapepe.es</p>");
    const std::string url = site.base_url() + "/";

    EXPECT_EQ(lookup(url), "dpo@casapepe.es");

    Strings expected = all_contact_paths();
    for (const char* path : {"/", "/AVISO-LEGAL.html", "/es/contactar", "/privacidad"}) {
        expected.push_back(path);
    }
    EXPECT_EQ(site.paths(), expected);
    EXPECT_EQ(log.lines(), (Strings{"   🔍 Buscando email en páginas de contacto...",
                                    "   🔍 Buscando email en página principal...",
                                    "   ✅ Email encontrado en /privacidad: dpo@casapepe.es"}));
    EXPECT_FALSE(cache.contains(url));
}

// Nine links qualify: three legal, one contact, one privacy and four about the owner, some
// recognised by their text and some by their path. The PDF is left out. Taking eight in that order
// drops /equipo-about, the last of its kind.
TEST_F(EmailSiteTest, FollowsAtMostEightLinksBeforeRememberingTheSiteAsHavingNone) {
    site.page("/inicio",
              "<a href='/acerca'>Sobre nosotros</a>"
              "<a href='/qs'>¿Quiénes Somos?</a>"
              "<a href='/about-this-site'>x</a>"
              "<a href='/legal/1'>1</a><a href='/legal/2'>2</a><a href='/legal/3'>3</a>"
              "<a href='/aviso-legal.pdf'>Aviso legal (PDF)</a>"
              "<a href='/escribenos'>Contacta</a>"
              "<a href='/politica'>Privacidad</a>"
              "<a href='/equipo-about'>y</a>");
    const std::string url = site.base_url() + "/inicio";

    EXPECT_EQ(lookup(url), std::nullopt);

    Strings expected = all_contact_paths();
    // The main page itself, then the eight links. None of the linked pages is set up on the site,
    // and the lookup still ends as "not found" rather than as an error.
    for (const char* path : {"/inicio", "/legal/1", "/legal/2", "/legal/3", "/escribenos",
                             "/politica", "/acerca", "/qs", "/about-this-site"}) {
        expected.push_back(path);
    }
    EXPECT_EQ(site.paths(), expected);
    EXPECT_EQ(log.lines().back(), "   ❌ No se encontró email válido en " + url);
    EXPECT_TRUE(cache.contains(url));
}

// An address found on a contact page holds for the whole site, so through the shared RunEmailCache
// the other branches get it without a request, and /contact and /contacto stay the only two paths
// asked.
TEST_F(EmailSiteTest, AChainOfThreePlacesSharingASiteCostsOneSearch) {
    site.page("/contacto", "<footer>hola@cadena.es</footer>");
    RunEmailCache run;
    EmailFinder first(http, log, cache, &run);
    EXPECT_EQ(first.extract_email_from_website(site.base_url() + "/tiendas/sevilla"),
              "hola@cadena.es");
    EXPECT_EQ(site.paths(), (Strings{"/contact", "/contacto"}));

    // Each branch may be looked up by another finder of the run, with its own connection.
    for (const char* branch : {"/tiendas/cadiz", "/tiendas/huelva"}) {
        HttpClient other_http;
        EmailFinder other(other_http, log, cache, &run);
        // The log is shared with the earlier lookups, so its size is noted to compare only the new
        // lines. The caller's prefix goes after the indentation, before the symbol.
        const std::size_t before = log.lines().size();
        EXPECT_EQ(other.extract_email_from_website(site.base_url() + branch, "[Cádiz] "),
                  "hola@cadena.es");
        const Strings lines = log.lines();
        EXPECT_EQ(Strings(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                  (Strings{"   [Cádiz] ✅ Email ya encontrado en este sitio: hola@cadena.es"}));
    }
    EXPECT_EQ(site.paths().size(), 2u);
}

TEST_F(EmailSiteTest, AnAddressFromTheMainPageHoldsForThatAddressOnly) {
    site.page("/sevilla", "<p>sevilla@cadena.es</p>");
    site.page("/cadiz", "<p>cadiz@cadena.es</p>");

    EXPECT_EQ(lookup(site.base_url() + "/sevilla"), "sevilla@cadena.es");
    site.clear_requests();
    EXPECT_EQ(lookup(site.base_url() + "/sevilla"), "sevilla@cadena.es");
    EXPECT_TRUE(site.paths().empty());
    EXPECT_EQ(log.lines().back(), "   ✅ Email ya encontrado en este sitio: sevilla@cadena.es");

    // Another page of the site is a page of its own.
    EXPECT_EQ(lookup(site.base_url() + "/cadiz"), "cadiz@cadena.es");
    EXPECT_EQ(site.paths().back(), "/cadiz");
}

TEST_F(EmailSiteTest, OverlappingLookupsOfOneSiteFetchItOnce) {
    site.page("/contact", "<footer>hola@cadena.es</footer>");
    // The delay keeps the first request open while the other threads start, so they have to wait
    // for its result instead of fetching the page again.
    site.set_latency_ms(50);
    RunEmailCache run;
    std::vector<std::optional<std::string>> found(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // i is captured by value because the loop goes on changing it. found already has its full
        // size, so each thread writes only its own element, and the results are read after the
        // joins.
        threads.emplace_back([&, i] {
            HttpClient own_http;
            EmailFinder own(own_http, log, cache, &run);
            found[i] = own.extract_email_from_website(site.base_url() + "/t" + std::to_string(i),
                                                      "[" + std::to_string(i) + "] ");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& email : found) {
        EXPECT_EQ(email, "hola@cadena.es");
    }
    EXPECT_EQ(site.paths(), (Strings{"/contact"}));
}

// A stopped lookup proves nothing about the site, so it must write no failure line and leave the
// cache alone; otherwise later lookups would skip a site that was never fully searched.
TEST_F(EmailSiteTest, StopEndsALookupWithinASecondAndRemembersNothing) {
    site.trickle("/contact");
    StopSignal stop;
    http.set_stop_signal(&stop);
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        stopped_at = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    const std::string url = site.base_url() + "/";

    EXPECT_EQ(lookup(url), std::nullopt);
    // Taken before the join so that waiting for the thread is not counted. stopped_at is written
    // by that thread and may be read only after the join.
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();

    EXPECT_LT(ended - stopped_at, std::chrono::seconds(1));
    EXPECT_EQ(site.paths(), (Strings{"/contact"}));  // no page after Stop
    EXPECT_EQ(log.lines(), (Strings{"   🔍 Buscando email en páginas de contacto..."}));
    EXPECT_FALSE(cache.contains(url));
}

TEST_F(EmailSiteTest, EachPageHasATotalTimeLimit) {
    site.trickle("/contact");
    site.trickle("/");
    finder.set_timeouts(0.4, 0.8);
    const std::string url = site.base_url() + "/";
    const auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(lookup(url), std::nullopt);

    const auto waited = std::chrono::steady_clock::now() - start;
    // Both slow pages must use up their limits: 0.4 s plus 0.8 s gives the 1200 ms. Unlike a stop,
    // running out of time on the main page is a failure, so it is logged and remembered.
    EXPECT_GE(waited, std::chrono::milliseconds(1200));
    EXPECT_LT(waited, std::chrono::seconds(10));  // each trickle lasts a minute
    EXPECT_EQ(log.lines().back().rfind("   ⚠️ Error extrayendo email de " + url + ": ", 0), 0u)
        << log.lines().back();
    EXPECT_TRUE(cache.contains(url));
}

}  // namespace
}  // namespace varnelo
