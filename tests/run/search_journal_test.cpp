// A keyword's paid search continued from the pages an interrupted run journaled.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/search_journal.h"
#include "support/places_fixture.h"

namespace varnelo {
namespace {

// The pages a run journaled, by page number; the later line of a page wins, as in the file.
class PageJournal final : public SearchJournal {
  public:
    std::vector<JournaledPage> pages(std::size_t, const std::optional<GeoRect>&) const override {
        std::vector<JournaledPage> out;
        for (const auto& [number, page] : pages_) {
            out.push_back(page);
        }
        return out;
    }
    void add_page(std::size_t, const JournaledPage& page) override { pages_[page.page] = page; }
    std::optional<ExploredCell> explored(std::size_t, const GeoRect&) const override {
        return std::nullopt;
    }
    void add_explored(std::size_t, const ExploredCell&) override {}

    std::map<int, JournaledPage> pages_;
};

class SearchJournalTest : public testing::PlacesFixture {
  protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        ids = add_places(1, 50);
        fake.add_query("q", {{ids.begin(), ids.begin() + 20},
                             {ids.begin() + 20, ids.begin() + 40},
                             {ids.begin() + 40, ids.end()}});
        client().set_service(PlacesService::places_new);
    }
    std::vector<std::string> found_ids(const JournaledSearch& search) const {
        std::vector<std::string> out;
        for (const auto& entry : search.entries) {
            out.push_back(entry.place_id);
        }
        return out;
    }
    std::vector<std::string> ids;
};

TEST_F(SearchJournalTest, AContinuedSearchAsksOnlyForThePagesItLacks) {
    PageJournal journal;
    const auto whole =
        journaled_search(client(), journal, 0, SearchRequest{"q", std::nullopt}, std::nullopt);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(found_ids(whole), ids);
    ASSERT_EQ(journal.pages_.size(), 3u);
    EXPECT_FALSE(journal.pages_.at(2).next_token);

    // Killed after its first page: the second and third are asked for, from its token.
    struct Case {
        const char* name;
        std::optional<std::string> token;  // of the journaled first page; none: as given
        std::size_t requests;
    };
    const Case cases[] = {{"token as given", std::nullopt, 2},
                          // Expired: refused (twice, as a token not valid yet), then the whole
                          // search again.
                          {"token refused", "caducado", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageJournal cut;
        cut.pages_[0] = journal.pages_.at(0);
        if (c.token) {
            cut.pages_[0].next_token = c.token;
        }
        fake.clear_requests();
        const auto continued =
            journaled_search(client(), cut, 0, SearchRequest{"q", std::nullopt}, std::nullopt);
        EXPECT_TRUE(continued.complete);
        EXPECT_EQ(found_ids(continued), ids);
        EXPECT_EQ(fake.requests().size(), c.requests);
        EXPECT_EQ(cut.pages_.size(), 3u);
    }

    // Every page journaled: nothing is asked.
    fake.clear_requests();
    const auto replayed =
        journaled_search(client(), journal, 0, SearchRequest{"q", std::nullopt}, std::nullopt);
    EXPECT_TRUE(replayed.complete);
    EXPECT_EQ(found_ids(replayed), ids);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SearchJournalTest, AContinuedSearchKnowsTheTokensTheInterruptedRunUsed) {
    // The last page's token leads back to the second page.
    fake.add_query("bucle", {{ids.begin(), ids.begin() + 20},
                             {ids.begin() + 20, ids.begin() + 40},
                             {ids.begin() + 40, ids.end()}});
    fake.loop_query("bucle", 1);
    PageJournal journal;
    const auto whole =
        journaled_search(client(), journal, 0, SearchRequest{"bucle", std::nullopt}, std::nullopt);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(found_ids(whole), ids);
    EXPECT_EQ(fake.requests().size(), 3u);
    ASSERT_EQ(journal.pages_.size(), 3u);
    EXPECT_FALSE(journal.pages_.at(2).next_token);

    // Killed after two pages: the third comes, and its token, used by the interrupted run, is
    // not paid for again.
    PageJournal cut;
    cut.pages_[0] = journal.pages_.at(0);
    cut.pages_[1] = journal.pages_.at(1);
    fake.clear_requests();
    const auto continued =
        journaled_search(client(), cut, 0, SearchRequest{"bucle", std::nullopt}, std::nullopt);
    EXPECT_TRUE(continued.complete);
    EXPECT_EQ(found_ids(continued), ids);
    EXPECT_EQ(fake.requests().size(), 1u);
    const std::string loop_line =
        "⚠️ El servicio repitió un token de página para 'bucle': se dejan de pedir páginas";
    EXPECT_TRUE(log.contains(loop_line));
}

}  // namespace
}  // namespace varnelo
