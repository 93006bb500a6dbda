/*
 * Checks how a contact address is picked from candidates, from markup and from single mail links,
 * without any network. The table-driven suites each pair a case struct with a parameterised
 * fixture, a one-line test body and a list of values, so a new rule usually needs a new row and no
 * new code. The tables climb from the list functions, which drop unusable candidates and choose
 * one of the rest, to whole snippets of HTML, where the source of an address decides before its
 * domain does. The plain tests at the end cover mail link parsing, gathering order and markup that
 * is too deep to parse.
 */
#include "contacts/email_finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnelo {
namespace {

using Strings = std::vector<std::string>;

// Input and expected output of one filter run. Both are ordered lists, so a row can state that
// order and duplicates survive.
struct FilterCase {
    Strings candidates;
    Strings kept;
};

class FilterEmailsTest : public ::testing::TestWithParam<FilterCase> {};

// Compares whole vectors, so a lost duplicate or a changed order fails just like a wrong address.
TEST_P(FilterEmailsTest, KeepsUsableCandidatesInOrder) {
    EXPECT_EQ(filter_emails(GetParam().candidates), GetParam().kept);
}

// Rows in order: repeats are kept; automatic and sample names are dropped in any letter case, also
// when the word stands in the domain; the domain needs a dot, and a dot before the "@" does not
// count. With two "@" signs the part between them decides, so "b.es" passes and "b" does not. File
// endings match whole: ".js" is dropped while ".json" stays. The length row sits on both edges: a
// local part of 64 passes and 65 fails, and 2 + 249 + 3 = 254 characters in total pass while 255
// fail.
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
        // File names of images, fonts, styles, scripts and videos are not addresses.
        FilterCase{{"logo@2x.png",  "hero@3x.webp",     "Icon@2X.SVG", "fa@5.woff2", "app@1.js",
                    "info@casa.es", "bg@x.jpeg",        "v@hd.mp4",    "i@x.avif",   "a@b.tiff",
                    "s@min.css",    "ventas@casa.json", "f@2x.ttf",    "f@2x.otf",   "f@2x.eot",
                    "f@2x.woff",    "c@1.webm",         "i@1.ico",     "i@1.bmp",    "i@1.tif",
                    "i@1.gif",      "i@1.jpg"},
                   {"info@casa.es", "ventas@casa.json"}},
        // Longer than an address or its local part can be.
        FilterCase{{std::string(64, 'l') + "@casa.es", std::string(65, 'l') + "@casa.es",
                    "a@" + std::string(249, 'd') + ".es", "a@" + std::string(250, 'd') + ".es"},
                   {std::string(64, 'l') + "@casa.es", "a@" + std::string(249, 'd') + ".es"}},
        FilterCase{{}, {}}));

// The candidates here stand for what the filter let through. An empty optional means there was
// nothing to choose from.
struct ChooseCase {
    Strings kept;
    std::optional<std::string> chosen;
};

class ChooseEmailTest : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseEmailTest, PrefersTheBusinessDomain) {
    EXPECT_EQ(choose_email(GetParam().kept), GetParam().chosen);
}

// The first address outside the free mail providers wins even when free ones stand before it, and
// the provider is recognised in capitals too. Of two business addresses the earlier one is taken.
// With free mail alone the first is still better than none, and an empty list gives an empty
// optional.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseEmailTest,
    ::testing::Values(ChooseCase{{"a@gmail.com", "b@YAHOO.com", "c@empresa.es", "d@empresa.es"},
                                 "c@empresa.es"},
                      ChooseCase{{"a@hotmail.com", "b@outlook.com"}, "a@hotmail.com"},
                      ChooseCase{{}, std::nullopt}));

struct PageCase {
    // Becomes the suffix of the test name through the lambda at the end of the list. GoogleTest
    // accepts letters, digits and underscores there, and two rows must not share a name.
    const char* name;
    const char* html;
    // Empty when the page must give no address, which is a valid result and not an error.
    std::optional<std::string> email;
};

class ExtractFromSoupTest : public ::testing::TestWithParam<PageCase> {};

// Prints the markup on failure, since the compared values alone do not show which rule was broken.
TEST_P(ExtractFromSoupTest, PicksTheAddress) {
    EXPECT_EQ(extract_from_soup(GetParam().html), GetParam().email) << GetParam().html;
}

// Many rows hold two addresses to fix which source goes first: mail links, then contact areas,
// with meta tags ahead of structured data. The domain preference works inside one source, so free
// mail in a footer beats a business address in the body. Areas follow selector order: id "contact"
// wins over class "direccion" although it stands later. A source whose candidates are all filtered
// out does not end the search. In structured data a nested "email" is passed over, while text
// under a top-level "contact" is searched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFromSoupTest,
    ::testing::Values(
        PageCase{"MailLinkInCapitalsWithSubject",
                 "<a href='MAILTO:Info@Empresa.es?subject=Hola&body=x'>Escríbenos</a>",
                 "Info@Empresa.es"},
        PageCase{"MailLinkCutAtAmpersand", "<a href='mailto:info@empresa.es&cc=x@y.es'>m</a>",
                 "info@empresa.es"},
        PageCase{"MailLinkThatIsNotOneAddressIsDropped", "<a href='mailto:josé@empresa.es'>m</a>",
                 std::nullopt},
        PageCase{"MailLinkThatIsNotAnAddressLeavesThePageText",
                 "<a href='mailto:@.'>m</a><p>Escríbenos a hola@casa.es</p>", "hola@casa.es"},
        PageCase{"AssetNamesNextToARealAddress",
                 "<p><img src='logo@2x.png' alt='logo@2x.png'>logo@2x.png hero@3x.webp "
                 "Reservas: reservas@casa.es</p>",
                 "reservas@casa.es"},
        PageCase{"ProtectedLinkAndSpan",
                 "<p>Escríbenos: <a href='/cdn-cgi/l/email-protection#5a33343c351a393b293b743f29'>"
                 "<span class='__cf_email__' data-cfemail='3c5453505d7c5f5d4f5d12594f'>"
                 "[email&#160;protected]</span></a></p>",
                 "info@casa.es"},
        PageCase{"ProtectedSpanInTheFooter",
                 "<footer><span class=__cf_email__ data-cfemail=3c5453505d7c5f5d4f5d12594f>"
                 "[email&#160;protected]</span></footer><p>casa@gmail.com</p>",
                 "hola@casa.es"},
        PageCase{"ProtectedLinkThatIsNotAnAddress",
                 "<a href='https://casa.es/cdn-cgi/l/email-protection#1068'>x</a>"
                 "<p>Correo: hola@casa.es</p>",
                 "hola@casa.es"},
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
        // An address ends with its element; inside one text node it runs on as the pattern says.
        PageCase{"AddressEndsWithItsElement",
                 "<footer><span>info@casa.es</span><span>Tel</span></footer>", "info@casa.es"},
        PageCase{"AddressRunsOnInsideOneTextNode", "<footer>info@casa.esTel</footer>",
                 "info@casa.esTel"},
        PageCase{"AddressNeverSpansTwoElements", "<p>Escríbenos a info@<b>casa</b>.es</p>",
                 std::nullopt},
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

// Fixes the order of the full candidate list, before one address is chosen. The plain mail link
// heads the list although the footer's protected span precedes it in the markup.
TEST(GatherEmailCandidates, ProtectedLinksAreMailLinksInDocumentOrder) {
    // Adjacent literals are joined, so the last link's value is one unbroken string despite the
    // line split. A space or line break added at the seam would change the data.
    const char* html =
        "<footer><span class=__cf_email__ data-cfemail=7f0b1a0d1c1a0d103f0b0d1a0c511a0c>"
        "[email&#160;protected]</span></footer>"
        "<a href='mailto:primero@uno.es'>1</a>"
        "<a href='/cdn-cgi/l/email-protection#21524446544f454e61454e520f4452'>2</a>"
        "<a href='/cdn-cgi/l/email-protection#4429252d28302b7e20342b04272537256a21377b3731262e212"
        "730790c2b2825'>3</a>";
    // The extra parentheses are needed: the preprocessor does not group by braces and would split
    // the list at its commas into separate macro arguments.
    EXPECT_EQ(gather_email_candidates(html),
              (Strings{"primero@uno.es", "segundo@dos.es", "dpo@casa.es", "tercero@tres.es"}));
}

// Owns its value as a string and not as a literal pointer, because the overlong inputs are built
// at run time.
struct MailLinkCase {
    std::string value;  // after "mailto:"
    std::optional<std::string> address;
};

// One table for the parser on its own, then a check of where its rules end and the filter's begin.
TEST(MailLinkAddress, KeepsOnlyOneWholeAddress) {
    // The value is cut at "?", "&" or a comma, percent escapes are decoded and outer blanks are
    // trimmed. What remains must be one whole address: a line break that appears after decoding, a
    // second address after a space, a slash or an accented letter gives none, instead of a usable
    // fragment. The last two rows are about size: about three million characters, and 250 + 5 =
    // 255, one more than the longest address the filter test keeps.
    const MailLinkCase cases[] = {
        {"Info@Casa.es", "Info@Casa.es"},
        {"info@casa.es?subject=Hola&body=x", "info@casa.es"},
        {"info@casa.es&cc=otro@casa.es", "info@casa.es"},
        {"a@b.es,c@d.es", "a@b.es"},
        {"%20info%40casa%2Ees%20", "info@casa.es"},
        {" \t info@casa.es , otro@casa.es", "info@casa.es"},
        {"a@b.es%0D%0ABcc:x@y.es", std::nullopt},
        {"a@b.es c@d.es", std::nullopt},
        {"@.", std::nullopt},
        {"", std::nullopt},
        {"=HYPERLINK(\"http://x.es\";\"a@b.es\")", std::nullopt},
        {"/dev/null@jwz.org", std::nullopt},
        {"josé@empresa.es", std::nullopt},
        {"info@casa", std::nullopt},
        {std::string(3 << 20, 'a') + "@casa.es", std::nullopt},
        {std::string(250, 'a') + "@b.es", std::nullopt},
    };
    for (const auto& c : cases) {
        // Shows just the first 60 characters, as one of the values is 3 MiB long and would flood
        // the failure output.
        EXPECT_EQ(mail_link_address(c.value), c.address) << c.value.substr(0, 60);
    }
    // The length limits of an address hold for mail links too.
    const std::string long_local = std::string(65, 'a') + "@casa.es";
    // Must hold before the next check means anything. The parser accepts this 73-character address
    // with its local part of 65, so the empty result below comes from the later filter and not
    // from a failed parse.
    ASSERT_EQ(mail_link_address(long_local), long_local);
    EXPECT_EQ(extract_from_soup("<a href='mailto:" + long_local + "'>m</a>"), std::nullopt);
}

// The same input through two entry points: one turns the parse failure into an empty result, the
// other lets the exception out, so callers of the latter have to catch it.
TEST(ExtractFromSoup, GivesNoneForAPageTooNestedToParse) {
    std::string html;
    // The elements are left open, so each one nests in the one before and the depth grows with
    // every step.
    for (int i = 0; i < 200000; ++i) {
        html += "<div>";
    }
    // A good link at the bottom: without it an empty result would prove nothing, since a page
    // without addresses gives the same.
    html += "<a href='mailto:info@casa.es'>m</a>";
    EXPECT_EQ(extract_from_soup(html), std::nullopt);
    EXPECT_THROW(extract_from_page(html), std::exception);
}

// The expected root has no trailing slash, so a path that starts with "/" can be appended
// directly. It is empty when the text is not a usable web address.
struct RootCase {
    const char* url;
    std::optional<std::string> root;
};

class SiteRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(SiteRootTest, KeepsSchemeAndHost) {
    EXPECT_EQ(site_root(GetParam().url), GetParam().root);
}

// The scheme comes out in lower case, while the host keeps its letters, port and user part. The
// cut falls at the first "/" or "#" after the host. Another scheme, a missing scheme, an empty
// host and a space in the host each give none.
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
