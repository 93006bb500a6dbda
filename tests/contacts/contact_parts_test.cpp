/*
 * Checks what can be gathered from a business's web pages: social profiles, a WhatsApp number,
 * e-mail addresses and a Spanish tax id with the legal name beside it. The first tests try each
 * recogniser alone on short inputs, with look-alikes that must be refused. The last one runs
 * read_page over stored pages, where the same recognisers have to work together on full markup.
 * Refusals matter as much as matches, since a wrong profile or id would be credited to the
 * business.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contacts/email_finder.h"
#include "contacts/social_links.h"
#include "contacts/tax_id.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using N = SocialNetwork;

TEST(SocialLinks, ProfilesAreKeptAsWrittenAndShareLinksAreNot) {
    struct Case {
        const char* href;
        std::optional<N> network;
        const char* url;
    };
    // The host stays as written, while the final slash, the fragment and the query go. The
    // exception is profile.php, where the id in the query is the profile itself: it is kept and
    // ref is dropped. A link without a scheme gets https, and both twitter.com and x.com count as
    // N::x. Subdomains such as es-es match, but a host that merely contains facebook.com does not.
    const std::vector<Case> cases = {
        {"https://www.facebook.com/casalolasevilla/", N::facebook,
         "https://www.facebook.com/casalolasevilla"},
        {"https://es-es.facebook.com/pages/Casa-Lola/123456789", N::facebook,
         "https://es-es.facebook.com/pages/Casa-Lola/123456789"},
        {"https://www.facebook.com/profile.php?id=100063512345678&ref=bookmarks", N::facebook,
         "https://www.facebook.com/profile.php?id=100063512345678"},
        {" //instagram.com/casalola.sevilla?igshid=abc ", N::instagram,
         "https://instagram.com/casalola.sevilla"},
        {"https://www.linkedin.com/company/casa-lola/", N::linkedin,
         "https://www.linkedin.com/company/casa-lola"},
        {"https://www.tiktok.com/@casalolasevilla?lang=es", N::tiktok,
         "https://www.tiktok.com/@casalolasevilla"},
        {"https://www.youtube.com/@casalola", N::youtube, "https://www.youtube.com/@casalola"},
        {"https://youtube.com/c/CasaLola", N::youtube, "https://youtube.com/c/CasaLola"},
        {"https://twitter.com/CasaLolaSev", N::x, "https://twitter.com/CasaLolaSev"},
        {"https://x.com/casalola#inicio", N::x, "https://x.com/casalola"},
        // Share buttons, home pages, posts and videos are not profiles.
        {"https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fcasalola.es", {}, ""},
        {"https://www.facebook.com/sharer.php?u=casalola.es", {}, ""},
        {"https://www.facebook.com/dialog/share?app_id=1", {}, ""},
        {"https://twitter.com/intent/tweet?text=Hola", {}, ""},
        {"https://twitter.com/share?url=casalola.es", {}, ""},
        {"https://www.linkedin.com/shareArticle?mini=true&url=x", {}, ""},
        {"https://www.linkedin.com/sharing/share-offsite/?url=x", {}, ""},
        {"https://www.tiktok.com/share?url=x", {}, ""},
        {"https://www.facebook.com/", {}, ""},
        {"https://www.instagram.com/", {}, ""},
        {"https://www.instagram.com/p/Cx12AbC/", {}, ""},
        {"https://x.com/casalola/status/1234567890", {}, ""},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", {}, ""},
        {"https://youtu.be/dQw4w9WgXcQ", {}, ""},
        {"https://www.facebook.com.ejemplo.es/casalola", {}, ""},
        {"https://nofacebook.com/casalola", {}, ""},
        {"mailto:hola@casalola.es", {}, ""},
        {"/contacto", {}, ""},
    };
    for (const auto& c : cases) {
        const auto profile = social_profile(c.href);
        // Asserted first because the network and address are read below only for an expected
        // match; a wrong refusal stops here with the link printed.
        ASSERT_EQ(profile.has_value(), c.network.has_value()) << c.href;
        if (profile) {
            EXPECT_EQ(profile->network, *c.network) << c.href;
            EXPECT_EQ(profile->url, c.url) << c.href;
        }
    }
}

TEST(SocialLinks, WhatsAppChatLinksGiveANumberInE164) {
    // The number may sit in the path or in the phone parameter, percent-encoded or not. Nine
    // digits such as 612345678 are taken as Spanish and get +34, a leading 00 is dropped, and a
    // number with another country code stays as it is. Five digits are too few, and a link with
    // only a text names nobody.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"https://wa.me/34612345678", "+34612345678"},
        {"https://wa.me/34612345678?text=Hola%2C%20quiero%20reservar", "+34612345678"},
        {"https://api.whatsapp.com/send?phone=34612345678&text=Hola", "+34612345678"},
        {"https://api.whatsapp.com/send/?phone=%2B34612345678&type=phone_number", "+34612345678"},
        {"whatsapp://send?phone=+34%20976%2012%2034%2056", "+34976123456"},
        {"https://wa.me/612345678", "+34612345678"},  // a Spanish number without +34
        {"https://wa.me/0034612345678", "+34612345678"},
        {"https://wa.me/447911123456", "+447911123456"},
        {"https://api.whatsapp.com/send?text=Mira%20esto", std::nullopt},  // a share button
        {"https://chat.whatsapp.com/AbCdEfGhIjK", std::nullopt},
        {"https://wa.me/message/ABCDEFGHIJ1", std::nullopt},
        {"https://wa.me/", std::nullopt},
        {"https://wa.me/12345", std::nullopt},
        {"tel:+34612345678", std::nullopt},
        {"whatsapp://send?text=hola", std::nullopt},
    };
    for (const auto& [href, number] : cases) {
        EXPECT_EQ(whatsapp_number(href), number) << href;
    }
}

TEST(TaxIds, OnlyARightControlCharacterMakesAnId) {
    // The last character is computed from the digits. For B86561412, the digits in even places
    // give 6+6+4 = 16 and the others, doubled with their digits added, give 7+1+2+2 = 12; the
    // total of 28 needs 2 to reach the next ten. For 12345678Z, the number leaves 14 when divided
    // by 23, which stands for Z.
    for (const char* id : {"B86561412", "B12345674", "A28014637", "P2807900B", "F20028130",
                           "F2002813J", "12345678Z", "X1234567L", "Y1234567X", "Z1234567R"}) {
        EXPECT_TRUE(valid_tax_id(id)) << id;
    }
    for (const char* id : {"B12345670", "12345678A", "X1234567A", "P28079002", "A2801463G",
                           "I12345674", "B1234567", "B123456745", ""}) {
        EXPECT_FALSE(valid_tax_id(id)) << id;
    }
}

TEST(TaxIds, FoundInTextWithTheLegalNameBesideThem) {
    struct Case {
        const char* text;
        std::optional<std::string> id;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {"CIF: B-86.561.412", "B86561412", std::nullopt},
        {"NIF-IVA ESB86561412", "B86561412", std::nullopt},
        {"NIE X-1234567-L", "X1234567L", std::nullopt},
        {"Titular:\n Marta Gil Ortega\nN.I.F.: 45127896-X", "45127896X", "Marta Gil Ortega"},
        {"Razón social: Talleres Gómez Hermanos, S.L., con domicilio en Getafe. CIF B86561412",
         "B86561412", "Talleres Gómez Hermanos, S.L."},
        {"Denominación Social: Casa Lola Restauración SL\nCIF: B86561412", "B86561412",
         "Casa Lola Restauración SL"},
        {"© 2024 Panadería Trigo S.L. · CIF B86561412", "B86561412", "Panadería Trigo S.L."},
        {"La empresa Construcciones López y Martín, S.A. con C.I.F. A28014637", "A28014637",
         "Construcciones López y Martín, S.A."},
        {"Cooperativa Agrícola San Isidro S.Coop. NIF F20028130", "F20028130",
         "Cooperativa Agrícola San Isidro S.Coop."},
        // A number written before the business's own id is passed over for the one named so.
        {"Pedido B12345674 enviado.\nCIF: B86561412", "B86561412", std::nullopt},
        // An IBAN, phones, a wrong control character and lower-case letters are not ids.
        {"IBAN ES91 2100 0418 4502 0005 1332", std::nullopt, std::nullopt},
        {"Tel. +34 612 345 678 · 612345678 · 954 12 34 56", std::nullopt, std::nullopt},
        {"CIF: B12345670 · DNI 12345678A", std::nullopt, std::nullopt},
        {"llame a 12345674 de lunes a viernes", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = find_tax_id(c.text);
        ASSERT_EQ(found.has_value(), c.id.has_value()) << c.text;
        if (found) {
            EXPECT_EQ(found->id, *c.id) << c.text;
            // Compared as optionals, so a name made up where none is expected fails as well.
            EXPECT_EQ(found->legal_name, c.name) << c.text;
        }
    }
}

std::string fixture(const std::string& name) {
    return testing::read_file(testing::testdata_dir() / "contact-pages" / name);
}

TEST(ContactPages, EachMemberFromARealisticPage) {
    // The second argument is the address of the page itself and the third the start address of the
    // site; here they are the same, while the legal notices below differ.
    const PageFindings home = read_page(fixture("restaurante-inicio.html"),
                                        "https://www.casalola.es/", "https://www.casalola.es/");
    EXPECT_EQ(home.email, "reservas@casalola.es");
    // Comparing vectors fixes the order and rules out repeats. The address chosen as email comes
    // first, and the one from another domain comes after those of the site.
    EXPECT_EQ(home.addresses,
              (std::vector<std::string>{"reservas@casalola.es", "eventos@casalola.es",
                                        "hola@agenciapixel.com"}));
    // The entries are positional, in the order of the SocialNetwork values, with an empty place
    // for linkedin. Reordering that enum would put these addresses under the wrong networks.
    const SocialProfiles social = {"https://www.facebook.com/casalolasevilla",
                                   "https://www.instagram.com/casalola.sevilla",
                                   std::nullopt,
                                   "https://www.tiktok.com/@casalolasevilla",
                                   "https://www.youtube.com/channel/UC4tqTYTRs2Xb7dFZtNcTb1A",
                                   "https://twitter.com/CasaLolaSev"};
    EXPECT_EQ(home.social, social);
    EXPECT_EQ(home.whatsapp, "+34612345678");
    EXPECT_FALSE(home.tax_id.has_value());  // a phone and a post code are not ids

    const PageFindings notice =
        read_page(fixture("restaurante-aviso-legal.html"), "https://www.casalola.es/aviso-legal",
                  "https://www.casalola.es/");
    // Stops here if no id was found, because the next checks read through the optional.
    ASSERT_TRUE(notice.tax_id.has_value());
    EXPECT_EQ(notice.tax_id->id, "B86561412");
    EXPECT_EQ(notice.tax_id->legal_name, "Casa Lola Restauración, S.L.");

    // The notice of a self-employed person: the id is a personal one, eight digits and a letter,
    // and the legal name has no company form to mark its end.
    const PageFindings own =
        read_page(fixture("autonoma-aviso-legal.html"), "https://fisiomartagil.es/aviso-legal",
                  "https://fisiomartagil.es/");
    ASSERT_TRUE(own.tax_id.has_value());
    EXPECT_EQ(own.tax_id->id, "45127896X");
    EXPECT_EQ(own.tax_id->legal_name, "Marta Gil Ortega");
    EXPECT_EQ(own.social[static_cast<int>(N::linkedin)],
              "https://es.linkedin.com/in/marta-gil-ortega");
    EXPECT_EQ(own.social[static_cast<int>(N::youtube)], "https://www.youtube.com/@fisiomartagil");
    EXPECT_EQ(own.whatsapp, "+34976123456");

    // An id with a wrong control character must be ignored in full markup too, so the page gives
    // no id at all.
    const PageFindings invalid =
        read_page(fixture("tienda-ids-no-validos.html"), "https://ferreterianieto.es/aviso-legal",
                  "https://ferreterianieto.es/");
    EXPECT_FALSE(invalid.tax_id.has_value());
}

}  // namespace
}  // namespace varnelo
