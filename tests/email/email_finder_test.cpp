/*
 * Checks how an e-mail address is picked from web page markup and how a web address is cut down to
 * its root. The tests feed tables of inputs and expected results to the two list helpers,
 * `filter_emails` and `choose_email`, then run whole pages through `extract_from_soup`, where
 * exclusion, free-mail preference and search order show up together. Each table row becomes a test
 * of its own, and rows share no state, so they can run in any order.
 */
#include "engine/email_finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnelo {
namespace {

using Strings = std::vector<std::string>;

struct FilterCase {
    Strings candidates;
    Strings kept;
};

class FilterEmailsTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterEmailsTest, KeepsUsableCandidatesInOrder) {
    EXPECT_EQ(filter_emails(GetParam().candidates), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterEmailsTest,
    ::testing::Values(
        FilterCase{{"info@empresa.es", "info@empresa.es"}, {"info@empresa.es", "info@empresa.es"}},
        FilterCase{{"noreply@empresa.es", "NoReply@empresa.es", "no-reply@empresa.es",
                    "DoNotReply@empresa.es", "info@example.com", "info@TEST.com",
                    "placeholder@empresa.es", "yourname@empresa.es", "YourEmail@empresa.es",
                    "sample@empresa.es", "ventas@demo-empresa.es", "ok@empresa.es"},
                   {"ok@empresa.es"}},
        FilterCase{{"info@empresa", "info.x@empresa", "a@b@c.es", "a@b.es@c", "sin-arroba.es", ""},
                   {"a@b.es@c"}},
        FilterCase{{}, {}}));

struct ChooseCase {
    Strings kept;
    std::optional<std::string> chosen;
};

class ChooseEmailTest : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseEmailTest, PrefersTheBusinessDomain) {
    EXPECT_EQ(choose_email(GetParam().kept), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseEmailTest,
    ::testing::Values(ChooseCase{{"a@gmail.com", "b@YAHOO.com", "c@empresa.es", "d@empresa.es"},
                                 "c@empresa.es"},
                      ChooseCase{{"a@hotmail.com", "b@outlook.com"}, "a@hotmail.com"},
                      ChooseCase{{}, std::nullopt}));

struct PageCase {
    // Becomes the test's name through the generator at the end of the table, so it must be unique
    // and hold only letters, digits and underscores.
    const char* name;
    const char* html;
    std::optional<std::string> email;
};

class ExtractFromSoupTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(ExtractFromSoupTest, PicksTheAddress) {
    EXPECT_EQ(extract_from_soup(GetParam().html), GetParam().email) << GetParam().html;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFromSoupTest,
    ::testing::Values(
        PageCase{"MailLinkInCapitalsWithSubject",
                 "<a href='MAILTO:Info@Empresa.es?subject=Hola&body=x'>Escríbenos</a>",
                 "Info@Empresa.es"},
        PageCase{"MailLinkCutAtAmpersand", "<a href='mailto:info@empresa.es&cc=x@y.es'>m</a>",
                 "info@empresa.es"},
        PageCase{"MailLinkNotMatchedAgainstPattern", "<a href='mailto:josé@empresa.es'>m</a>",
                 "josé@empresa.es"},
        PageCase{"FooterBeatsFreeMailInBody",
                 "<p>Reservas: reservas.casa@gmail.com</p><footer>info@casa.es</footer>",
                 "info@casa.es"},
        PageCase{"WholePageNotSearchedWhenAnAreaGaveACandidate",
                 "<p>ventas@casa.es</p><footer>casa@gmail.com</footer>", "casa@gmail.com"},
        PageCase{"OnlyFreeMail", "<p>Pedidos: casa.pepe@hotmail.com</p>", "casa.pepe@hotmail.com"},
        PageCase{"NoreplyAndDemoNeverReturned",
                 "<a href='mailto:noreply@casa.es'>a</a><footer>demo@casa.es</footer>"
                 "<p>equipo.demo@casa.es</p>",
                 std::nullopt},
        PageCase{
            "ExcludedLinkThenGoodArea",
            "<a href='mailto:no-reply@casa.es'>a</a><div class='contact-info'>hola@casa.es</div>",
            "hola@casa.es"},
        PageCase{"MailLinksComeFirst", "<footer>a@uno.es</footer><a href='mailto:b@dos.es'>b</a>",
                 "b@dos.es"},
        PageCase{"AreasInSelectorOrder",
                 "<div class=direccion>a@uno.es</div><div id=contact>b@dos.es</div>", "b@dos.es"},
        PageCase{"DatosContacto", "<section class='datos-contacto'>c@tres.es</section>",
                 "c@tres.es"},
        PageCase{"AddressElement", "<address>Calle Mayor 1 · d@cuatro.es</address>", "d@cuatro.es"},
        PageCase{"AreaTextJoinedWithoutSeparators",
                 "<footer><span>info@casa.es</span><span>Tel</span></footer>", "info@casa.esTel"},
        PageCase{"ScriptTextIsNotPageText",
                 "<footer><script>var e='x@casa.es';</script></footer><p>nada</p>", std::nullopt},
        PageCase{"MetaTag",
                 "<head><meta name='Contact-EMAIL' content='Escriba a info@casa.es'></head>",
                 "info@casa.es"},
        PageCase{"MetaTagOtherName", "<meta name='author' content='info@casa.es'><p>x</p>",
                 std::nullopt},
        PageCase{"MetaBeforeStructuredData",
                 "<script type='application/ld+json'>{\"email\": \"a@uno.es\"}</script>"
                 "<meta name=email content=b@dos.es>",
                 "b@dos.es"},
        PageCase{"StructuredData",
                 "<script type='application/ld+json'>{\"contactPoint\": {\"email\": \"x@y.es\"},"
                 " \"contact\": \"Escribe a info@casa.es\"}</script>",
                 "info@casa.es"},
        PageCase{"StructuredDataLastDuplicateWins",
                 "<script type='application/ld+json'>{\"email\": \"a@uno.es\", \"email\": 3}"
                 "</script>",
                 std::nullopt},
        PageCase{"StructuredDataNotAnObject",
                 "<script type='application/ld+json'>[{\"email\": \"a@uno.es\"}]</script>",
                 std::nullopt},
        PageCase{"StructuredDataBroken",
                 "<script type='application/ld+json'>{\"email\": \"a@uno.es\"</script>",
                 std::nullopt},
        PageCase{"StructuredDataOtherType",
                 "<script type='application/json'>{\"email\": \"a@uno.es\"}</script>",
                 std::nullopt},
        PageCase{"WholePageFallback", "<p>Contacto: hola@casa.es</p>", "hola@casa.es"},
        PageCase{"MalformedMarkup", "<div class=footer><p>info@casa.es<div><b>", "info@casa.es"},
        PageCase{"NothingAtAll", "<p>Sin correo</p>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the merely malformed page in the table, this one cannot be parsed at all.
// `extract_from_page` lets the exception out, while `extract_from_soup` must turn the same failure
// into an empty result.
TEST(ExtractFromSoup, GivesNoneForAPageTooNestedToParse) {
    std::string html;
    for (int i = 0; i < 200000; ++i) {
        html += "<div>";
    }
    html += "<a href='mailto:info@casa.es'>m</a>";
    EXPECT_EQ(extract_from_soup(html), std::nullopt);
    EXPECT_THROW(extract_from_page(html), std::exception);
}

struct RootCase {
    const char* url;
    std::optional<std::string> root;
};

class SiteRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(SiteRootTest, KeepsSchemeAndHost) {
    EXPECT_EQ(site_root(GetParam().url), GetParam().root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteRootTest,
    ::testing::Values(RootCase{"https://www.casa.es/es/inicio?x=1", "https://www.casa.es"},
                      RootCase{"HTTP://Casa.es:8080#top", "http://Casa.es:8080"},
                      RootCase{"http://user:pw@casa.es/x", "http://user:pw@casa.es"},
                      RootCase{"ftp://casa.es/", std::nullopt}, RootCase{"casa.es", std::nullopt},
                      RootCase{"https://", std::nullopt},
                      RootCase{"https://ca sa.es/", std::nullopt}));

}  // namespace
}  // namespace varnelo
