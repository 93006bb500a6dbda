#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "run/release_queue.h"

namespace varnelo {
namespace {

// A step the test finishes by hand: it works on records that have its field, and its result
// is its name added to the record's title.
class HandStep final : public EnrichmentStep {
  public:
    HandStep(std::string name, std::optional<std::string> BusinessData::*field)
        : name_(std::move(name)), field_(field) {}

    bool begin(const BusinessData& record, const std::string& place) override {
        if (!(record.*field_)) {
            return false;
        }
        begun.push_back(place);
        under_way_.push_back(*(record.*field_));
        return true;
    }
    bool next_ready() const override {
        return !under_way_.empty() && done.count(under_way_.front()) > 0;
    }
    void finish(BusinessData& record) override {
        record.title += "+" + name_;
        under_way_.pop_front();
    }

    std::vector<std::string> begun;  // places, in order
    std::set<std::string> done;      // field values whose work is done

  private:
    std::string name_;
    std::optional<std::string> BusinessData::*field_;
    std::deque<std::string> under_way_;
};

BusinessData record(std::string title, std::optional<std::string> website,
                    std::optional<std::string> phone) {
    BusinessData out;
    out.title = std::move(title);
    out.website = std::move(website);
    out.phone = std::move(phone);
    return out;
}

TEST(ReleaseQueue, RecordsLeaveInPlaceOrderOnceEveryStepBegunOnThemIsDone) {
    HandStep web("web", &BusinessData::website);
    HandStep call("call", &BusinessData::phone);
    std::vector<std::string> left;
    ReleaseQueue queue({&web, &call}, [&](BusinessData& r, std::size_t index, bool replayed) {
        left.push_back(std::to_string(index) + " " + r.title + (replayed ? " (replayed)" : ""));
    });

    queue.add(record("a", "a.es", "91 1"), 0, "A");
    queue.add(record("b", std::nullopt, std::nullopt), 1, "B");  // nothing to do: waits behind a
    queue.add(record("c", "c.es", std::nullopt), 2, "C");
    queue.add_replayed(record("d", "d.es", "91 4"), 3);  // no step begins on it
    queue.add(record("e", "e.es", "91 5"), 4, "E");
    EXPECT_EQ(web.begun, (std::vector<std::string>{"A", "C", "E"}));
    EXPECT_EQ(call.begun, (std::vector<std::string>{"A", "E"}));

    web.done = {"a.es", "c.es"};
    queue.release_ready();
    EXPECT_TRUE(left.empty());  // a still waits for its call

    call.done = {"91 1"};
    queue.release_ready();
    EXPECT_EQ(left, (std::vector<std::string>{"0 a+web+call", "1 b", "2 c+web", "3 d (replayed)"}));

    queue.release_all();  // e goes too, its work taken as it stands
    EXPECT_EQ(left.back(), "4 e+web+call");
    EXPECT_EQ(left.size(), 5u);
}

}  // namespace
}  // namespace varnelo
