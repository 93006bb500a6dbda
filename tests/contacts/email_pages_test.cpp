#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/platform.h"
#include "contacts/charset_decode.h"
#include "contacts/email_finder.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

namespace fs = std::filesystem;

// Real pages saved from news sites, blogs and shops: every one must go through without a
// failure, also when read for every member, and a few whose answer was checked by reading the
// page must give it.
TEST(EmailRealPages, EveryPageGoesThroughAndCheckedOnesGiveTheirAddress) {
    const std::map<std::string, std::optional<std::string>> checked = {
        {"ars-1.html", "dan.goodin@arstechnica.com"},                  // author's mail link
        {"ietf-1.html", "draft-dejong-remotestorage@tools.ietf.org"},  // link with "?subject"
        {"heise.html", "bsc@heise.de"},                 // first link is percent-encoded
        {"table-style-attributes.html", std::nullopt},  // its one mail link is no address
        {"wapo-1.html", "erin.cunningham@washpost.com"},
        {"folha.html", "pesquisa@folhapress.com.br"},
        {"bbc-1.html", std::nullopt},  // only share links without an address
    };
    const fs::path dir = testing::testdata_dir() / "web-pages";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::size_t pages = 0;
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".html") {
            continue;
        }
        ++pages;
        const std::string text = decode_body(testing::read_file(entry.path()), "");
        std::optional<std::string> email;
        ASSERT_NO_THROW(email = extract_from_page(text)) << entry.path();
        // Read for every member, a page gives the same address, and only ids that check out.
        PageFindings all;
        ASSERT_NO_THROW(all = read_page(text, "https://www.casa.es/", "https://www.casa.es/"))
            << entry.path();
        EXPECT_EQ(all.email, email) << entry.path();
        if (all.tax_id) {
            EXPECT_TRUE(valid_tax_id(all.tax_id->id)) << entry.path();
        }
        found += email.has_value() ? 1 : 0;
        const auto it = checked.find(platform::utf8_of(entry.path().filename()));
        if (it != checked.end()) {
            EXPECT_EQ(email, it->second) << entry.path();
        }
    }
    EXPECT_GE(pages, 100u);
    EXPECT_GT(found, 0u);
}

// The links a page offers when it shows no address: every real page goes through, and no more
// than the allowed number of same-host links come out.
TEST(EmailRealPages, ContactLinksOfEveryPageStayOnItsHostAndWithinTheLimit) {
    const fs::path dir = testing::testdata_dir() / "web-pages";
    const std::string site = "https://www.casa.es/";
    std::size_t with_links = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".html") {
            continue;
        }
        const std::string text = decode_body(testing::read_file(entry.path()), "");
        std::vector<std::string> links;
        ASSERT_NO_THROW(links = contact_links(page_links(text), site, site, {})) << entry.path();
        EXPECT_LE(links.size(), MAX_EXTRA_PAGES) << entry.path();
        for (const auto& link : links) {
            EXPECT_EQ(link.rfind(site, 0), 0u) << entry.path() << ": " << link;
        }
        with_links += links.empty() ? 0 : 1;
    }
    EXPECT_GT(with_links, 0u);
}

}  // namespace
}  // namespace varnelo
