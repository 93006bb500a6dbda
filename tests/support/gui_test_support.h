#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <functional>

namespace varnelo::testing {

// Runs the window's events until `done()` holds or `timeout_ms` has passed; true when it holds.
// Between passes other threads get a moment, so a worker's queued calls arrive.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// Runs the events queued so far, and those they queue in turn, a few passes deep.
void drain_events();

// The child of `root` whose objectName is `name`, as T; a failed expectation when there is none.
template <typename T>
T* find_child(const QObject& root, const char* name) {
    auto* child = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

}  // namespace varnelo::testing
