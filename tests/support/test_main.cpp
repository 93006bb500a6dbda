// GoogleTest's main, which also runs the bodies a test starts in a process of its own.
#include <gtest/gtest.h>

#include "support/test_child.h"

int main(int argc, char** argv) {
    if (const auto code = varnelo::testing::run_test_child_if_asked(argc, argv)) {
        return *code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
