// The window's tests lay out text in the fonts they choose, the same families on Linux (through
// fontconfig) and on Windows (loaded by the tests' main), so sizes compare alike on both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>

#include "gui/style.h"

namespace varnelo {
namespace {

TEST(TestFonts, TheLayoutsFamiliesResolveToTheirStandIns) {
    struct Case {
        QFont font;
        const char* family;
    };
    const Case cases[] = {
        {make_font("Arial", 9), "Liberation Sans"},
        {make_font("Arial", 16, true), "Liberation Sans"},
        {make_font("Consolas", 9), "DejaVu Sans Mono"},
        {QApplication::font(), "DejaVu Sans"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QFontInfo(c.font).family(), QString::fromLatin1(c.family)) << c.family;
    }
    // Liberation Sans keeps Arial's widths: a digit is 556/1000 of an em.
    QFont digits = make_font("Arial", 9);
    digits.setPixelSize(100);
    EXPECT_EQ(QFontMetrics(digits).horizontalAdvance(QStringLiteral("0")), 56);
}

}  // namespace
}  // namespace varnelo
