// GoogleTest main for window tests: one QApplication for the whole binary.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("GOOGLE_PLACES_API_KEY");
    unsetenv("VARNELO_PLACES_BASE_URL");
    unsetenv("VARNELO_PLACES_NEW_BASE_URL");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
