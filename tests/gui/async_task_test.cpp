/*
 * Checks that `run_then_callback` does its work on another thread and delivers the result on the
 * receiver's thread, or not at all once the receiver is gone. The returned future tells when the
 * work has ended; the callback still needs the event loop, so each test waits first and then calls
 * `processEvents`.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "gui/async_task.h"

namespace varnelo {
namespace {

TEST(RunThenCallbackTest, TheCallbackRunsOnTheReceiversThreadWithTheResult) {
    QObject receiver;
    std::optional<std::thread::id> worked_on;
    QThread* called_on = nullptr;
    auto done = run_then_callback(
        &receiver, [] { return std::this_thread::get_id(); },
        [&](std::thread::id id) {
            worked_on = id;
            called_on = QThread::currentThread();
        });
    done.wait();
    QCoreApplication::processEvents();
    ASSERT_TRUE(worked_on.has_value());
    EXPECT_NE(*worked_on, std::this_thread::get_id());
    EXPECT_EQ(called_on, receiver.thread());
}

TEST(RunThenCallbackTest, TheCallbackIsDroppedWhenTheReceiverIsGoneFirst) {
    // Gone while the work runs, and gone once the callback is queued but before it ran.
    for (const bool queued_first : {false, true}) {
        auto receiver = std::make_unique<QObject>();
        // Holds the work back until the test lets it go, which fixes whether the receiver dies
        // before or after the callback is queued.
        std::promise<void> go;
        bool called = false;
        auto done = run_then_callback(
            receiver.get(), [started = go.get_future().share()] { started.wait(); },
            [&] { called = true; });
        if (queued_first) {
            go.set_value();
            done.wait();
            receiver.reset();
        } else {
            receiver.reset();
            go.set_value();
            done.wait();
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(called) << queued_first;
    }
}

}  // namespace
}  // namespace varnelo
