// GoogleTest main for window tests: one QApplication for the whole binary, on the offscreen
// platform with the fonts the tests choose.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <filesystem>

#include "common/platform.h"

namespace {

#ifdef _WIN32
// Offscreen on Windows has no fontconfig: it reads one folder of fonts and knows no aliases. The
// tests bring the families fontconfig gives the window here on Linux (Debian's fonts-liberation
// and fonts-dejavu-core), read where those packages put them, and the same aliases.
void choose_fonts_before_start() {
    if (!varnelo::platform::environment_variable("QT_QPA_FONTDIR")) {
        varnelo::platform::set_environment_variable(
            "QT_QPA_FONTDIR", varnelo::platform::utf8_of(
                                  std::filesystem::absolute(VARNELO_TEST_FONT_DIR "/liberation")));
    }
}

void choose_fonts() {
    const QDir dejavu(QString::fromStdWString(
        std::filesystem::absolute(VARNELO_TEST_FONT_DIR "/dejavu").native()));
    for (const char* file :
         {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
          "DejaVuSans-BoldOblique.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"}) {
        QFontDatabase::addApplicationFont(dejavu.filePath(QString::fromLatin1(file)));
    }
    QFont::insertSubstitution(QStringLiteral("Sans Serif"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("monospace"), QStringLiteral("DejaVu Sans Mono"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"));
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using varnelo::platform::environment_variable;
    using varnelo::platform::set_environment_variable;
    // Chosen here as well as by ctest: under wine the QT_* variables of the shell that starts
    // the tests do not reach them.
    if (!environment_variable("QT_QPA_PLATFORM")) {
        set_environment_variable("QT_QPA_PLATFORM", "offscreen");
    }
    set_environment_variable("GOOGLE_PLACES_API_KEY", std::nullopt);
    set_environment_variable("VARNELO_PLACES_BASE_URL", std::nullopt);
    set_environment_variable("VARNELO_PLACES_NEW_BASE_URL", std::nullopt);
#ifdef _WIN32
    choose_fonts_before_start();
#endif
    QApplication app(argc, argv);
#ifdef _WIN32
    choose_fonts();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
