/*
 * Checks how the typed pacing settings become waits. Texts go into a SettingsStore, from which the
 * delay range and the batch plan are read; Pacing then draws its waits from them, and the
 * recording sleeper and captured log show what it did. Since waits are drawn at random, the tests
 * check bounds, or set both ends equal to get an exact value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "run/pacing.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::CaptureLog;
using testing::RecordingSleeper;

// The two texts of a pair are read together: if one is unreadable, both results fall back. A blank
// counts as unreadable, not as 0, so "4" with "" gives 5 and 10.0 and the readable 4 is lost.
TEST(Pacing, DelayAndBatchSettingsWithTheirDefaults) {
    struct Case {
        const char *min, *max, *size, *delay;
        DelayRange range;
        BatchPlan batch;
    } cases[] = {
        {"1", "4", "3", "7", {1.0, 4.0}, {3, 7.0}},
        {"0", "0", "0", "0", {1.5, 3.0}, {5, 10.0}},  // 0 stands for the default
        {"2", "0", "8", "0", {2.0, 3.0}, {8, 10.0}},  // each one on its own
        {"0", "5", "0", "20", {1.5, 5.0}, {5, 20.0}},
        {"x", "3", "abc", "30", {2.0, 2.0}, {5, 10.0}},  // one unreadable: 2.0; 5 and 10.0
        {"1", "", "4", "", {2.0, 2.0}, {5, 10.0}},
        {"1,5", " 2,5 ", "2.9", "7,5", {1.5, 2.5}, {2, 7.5}},  // decimal comma; size truncated
        {"4", "2", "1", "1", {4.0, 2.0}, {1, 1.0}},            // drawn between them either way
    };
    for (const auto& c : cases) {
        SettingsStore settings;
        settings.set_text(Setting::min_delay, c.min);
        settings.set_text(Setting::max_delay, c.max);
        settings.set_text(Setting::batch_size, c.size);
        settings.set_text(Setting::batch_delay, c.delay);
        const DelayRange range = request_delay_range(settings);
        // The range is reported as typed, even reversed: "4" and "2" give low 4.0 and high 2.0,
        // hence the min and max around the drawn delay below.
        EXPECT_DOUBLE_EQ(range.low, c.range.low) << c.min << " " << c.max;
        EXPECT_DOUBLE_EQ(range.high, c.range.high) << c.min << " " << c.max;
        const BatchPlan batch = batch_plan(settings);
        EXPECT_EQ(batch.size, c.batch.size) << c.size << " " << c.delay;
        EXPECT_DOUBLE_EQ(batch.delay, c.batch.delay) << c.size << " " << c.delay;
        RecordingSleeper sleeper;
        CaptureLog log;
        const double delay = Pacing(settings, sleeper, log).request_delay();
        EXPECT_GE(delay, std::min(c.range.low, c.range.high));
        EXPECT_LE(delay, std::max(c.range.low, c.range.high));
    }
}

TEST(Pacing, PausesAfterEachFullBatchUnlessNoPlaceFollows) {
    SettingsStore settings;
    // Equal ends make each request wait exactly 1 second, so the batch pause stands out among the
    // waits.
    settings.set_text(Setting::min_delay, "1");
    settings.set_text(Setting::max_delay, "1");
    settings.set_text(Setting::batch_size, "2");
    settings.set_text(Setting::batch_delay, "10");
    RecordingSleeper sleeper;
    CaptureLog log;
    Pacing pacing(settings, sleeper, log);
    // The argument tells whether another place follows. Four requests give four waits of 1 second,
    // plus one pause after the second: five in all.
    pacing.after_request(true);
    pacing.after_request(true);  // a full batch: the pause
    pacing.after_request(true);
    pacing.after_request(false);  // a full batch, but the last place

    const auto waits = sleeper.waits();
    ASSERT_EQ(waits.size(), 5u);
    EXPECT_EQ(waits[0], 1.0);
    EXPECT_EQ(waits[1], 1.0);
    // The pause is at least the 10 seconds set and at most half as much again.
    EXPECT_GE(waits[2], 10.0);
    EXPECT_LE(waits[2], 15.0);
    EXPECT_EQ(waits[3], 1.0);
    EXPECT_EQ(waits[4], 1.0);
    // The pause is random, so the expected line is built from the recorded wait; the log must show
    // the time really waited, to one decimal.
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f", waits[2]);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"⏳ Pausa entre lotes: " + std::string(shown) + "s"});
}

}  // namespace
}  // namespace varnelo
