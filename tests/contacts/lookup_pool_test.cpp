#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sleeper.h"
#include "contacts/email_finder.h"
#include "contacts/lookup_pool.h"
#include "contacts/no_email_cache.h"
#include "support/fake_site.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::FakeSite;

using Found = std::vector<std::optional<std::string>>;

// Five sites with an address on a contact page, one with none, one that refuses connections;
// a chain of two places shares the first site.
class LookupPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            auto site = std::make_unique<FakeSite>();
            site->set_latency_ms(50);
            if (i < 5) {
                site->page("/contacto", "<a href=\"mailto:info" + std::to_string(i) +
                                            "@sitio.es\">Escríbenos</a>");
            }
            site->start();
            urls.push_back(site->base_url() + "/");
            sites.push_back(std::move(site));
        }
        FakeSite dead;
        dead.start();
        urls.push_back(dead.base_url() + "/");
        dead.stop();
        urls.push_back(urls.front());  // the chain's second branch
    }

    Found look_up(int workers, CaptureLog& log) {
        NoEmailCache none;
        LookupPool pool(workers, log, none, &stop);
        for (std::size_t i = 0; i < urls.size(); ++i) {
            pool.submit(urls[i], "Sitio " + std::to_string(i));
        }
        Found found;
        while (pool.pending() > 0) {
            found.push_back(pool.take_next().email);
        }
        return found;
    }

    std::vector<std::unique_ptr<FakeSite>> sites;
    std::vector<std::string> urls;
    StopSignal stop;
};

TEST_F(LookupPoolTest, ConcurrentLookupsGiveTheSequentialResultsInOrder) {
    CaptureLog one_log;
    CaptureLog four_log;
    const Found sequential = look_up(1, one_log);
    const Found concurrent = look_up(4, four_log);

    const Found expected{"info0@sitio.es", "info1@sitio.es", "info2@sitio.es", "info3@sitio.es",
                         "info4@sitio.es", std::nullopt,     std::nullopt,     "info0@sitio.es"};
    EXPECT_EQ(sequential, expected);
    EXPECT_EQ(concurrent, expected);
    // One at a time the lines are as they always were; side by side each names its place.
    for (const auto& line : one_log.lines()) {
        EXPECT_EQ(line.find("Sitio "), std::string::npos) << line;
    }
    for (const auto& line : four_log.lines()) {
        EXPECT_NE(line.find("Sitio "), std::string::npos) << line;
    }
}

TEST_F(LookupPoolTest, StopEndsEveryLookup) {
    for (auto& site : sites) {
        site->trickle("/contact");
    }
    CaptureLog log;
    NoEmailCache none;
    const auto start = std::chrono::steady_clock::now();
    Found found;
    {
        LookupPool pool(4, log, none, &stop);
        for (const auto& url : urls) {
            pool.submit(url, "x");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.request_stop();
        while (pool.pending() > 0) {
            found.push_back(pool.take_next().email);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(found, Found(urls.size(), std::nullopt));
}

}  // namespace
}  // namespace varnelo
