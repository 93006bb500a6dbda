// The budget and a billable request: its price is spent before the request goes out, and given
// back only when the service's answer says it billed nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "places/places_prices.h"
#include "support/places_fixture.h"

namespace varnelo {
namespace {

using sim::Endpoint;
using sim::Fault;
using testing::PlacesFixture;

using PlacesBudgetTest = PlacesFixture;

// What the stand-in billed for the requests it recorded.
double billed_by(const sim::FakePlacesService& fake) {
    double total = 0.0;
    for (const auto& request : fake.requests()) {
        if (const SkuPrice* price = find_price(request.sku)) {
            total += price->usd_per_1000 / 1000.0;
        }
    }
    return total;
}

TEST_F(PlacesBudgetTest, ARequestIsSpentBeforeItIsSentAndGivenBackOnlyWhenNotBilled) {
    add_places(1, 1);
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        double prices;  // how many times the request's price stays spent
    };
    const Case cases[] = {
        {"answered", std::nullopt, 1},
        {"refused (403)", Fault::http(403), 0},
        {"not found (404)", Fault::http(404), 0},
        {"server error (500)", Fault::http(500), 0},
        {"rate limit, then answered", Fault::http(429), 1},
        // No answer to read: the service may have billed it.
        {"unreadable answer", Fault::raw("<html>Oops</html>"), 1},
        {"dropped connection", Fault::dropped(), 1},
        {"time-out", Fault::slow(30.0), 1},
    };
    double spent = 0.0;  // by every case
    for (PlacesService service : {PlacesService::legacy, PlacesService::places_new}) {
        const Endpoint endpoint =
            service == PlacesService::legacy ? Endpoint::details : Endpoint::new_details;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(service == PlacesService::legacy ? "clásico" : "nuevo") +
                         ", " + c.name);
            client().set_service(service);
            client().set_timeout(c.fault && c.fault->delay_seconds > 0 ? 0.5 : 30.0);
            const double price = client().request_price(PlacesCall::details);
            ASSERT_GT(price, 0.0);
            CostBudget budget(1.0);
            std::vector<std::size_t> heard;  // requests the service had when the price was spent
            const std::size_t before = fake.requests(endpoint).size();
            budget.set_listener([&](double reserved, bool sending) {
                EXPECT_TRUE(sending);
                EXPECT_DOUBLE_EQ(reserved, price);
                heard.push_back(fake.requests(endpoint).size() - before);
            });
            client().set_budget(&budget);
            if (c.fault) {
                fake.fail_next(*c.fault, endpoint);
            }
            client().get_business_details("p1");
            client().set_budget(nullptr);
            EXPECT_EQ(heard, std::vector<std::size_t>{0});
            EXPECT_NEAR(budget.spent(), c.prices * price, 1e-12);
            spent += budget.spent();
        }
    }
    // Never less than the service billed (a held reply is billed once it goes out).
    fake.stop();
    EXPECT_GE(spent + 1e-12, billed_by(fake));
}

// A page sent again after it got no answer is a second request the service may bill; after an
// error status it is the same one, billed once.
TEST_F(PlacesBudgetTest, APageSentAgainAfterNoAnswerIsSpentAgain) {
    const auto ids = add_places(1, 3);
    fake.add_query("q", {ids});
    struct Case {
        const char* name;
        Fault fault;
        int prices;
    };
    const Case cases[] = {
        {"server error (500)", Fault::http(500), 1},
        {"dropped connection", Fault::dropped(), 2},
        {"time-out", Fault::slow(30.0), 2},
    };
    client().set_service(PlacesService::places_new);
    const double price = client().request_price(PlacesCall::search);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client().set_timeout(c.fault.delay_seconds > 0 ? 0.5 : 30.0);
        CostBudget budget(1.0);
        int heard = 0;
        budget.set_listener([&](double, bool sending) { heard += sending; });
        client().set_budget(&budget);
        fake.fail_next(c.fault, Endpoint::new_text_search);
        PageOptions options;
        options.tries = 2;
        EXPECT_EQ(
            client().search_pages(SearchRequest{"q", std::nullopt}, std::nullopt, options).size(),
            3u);
        client().set_budget(nullptr);
        EXPECT_EQ(heard, c.prices);
        EXPECT_NEAR(budget.spent(), c.prices * price, 1e-12);
    }
}

}  // namespace
}  // namespace varnelo
