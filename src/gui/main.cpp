#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include "common/platform.h"
#include "common/program_folder.h"
#include "gui/varnelo_gui.h"

namespace {

// Runs `then` once, just after the window has painted its first frame.
class AfterFirstFrame final : public QObject {
  public:
    AfterFirstFrame(QWidget* window, std::function<void()> then) : then_(std::move(then)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && then_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(then_, nullptr));
        }
        return false;
    }

  private:
    std::function<void()> then_;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // FreeType draws colour emoji and every font Windows lists; the GDI engine draws neither.
    // A platform chosen by the user (-platform, QT_QPA_PLATFORM) still wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    }
#endif
    QApplication app(argc, argv);
#ifdef _WIN32
    // Qt falls back on Windows' emoji font for the log's markers; where Windows has none (Server
    // editions, some virtual desktops) the one shipped beside the program stands in for it, only
    // as that fallback (it also has digits and a space, which must not come from it).
    if (!QFontDatabase::hasFamily(QStringLiteral("Segoe UI Emoji")) &&
        QFontDatabase::addApplicationFont(QCoreApplication::applicationDirPath() +
                                          QStringLiteral("/fonts/NotoColorEmoji.ttf")) >= 0) {
        QFont::insertSubstitution(QStringLiteral("Segoe UI Emoji"),
                                  QStringLiteral("Noto Color Emoji"));
    }
#endif

    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    QTranslator qt_spanish;
    if (qt_spanish.load(QStringLiteral("qtbase_es"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(&qt_spanish);
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("app.varnelo.Varnelo"));

    // Every relative path of the program (data/, the log, the key files) is in its program
    // folder: beside the executable, or the user's data folder when that cannot be written.
    varnelo::VarneloGUI::Options options;
    try {
        const varnelo::ProgramFolder folder = varnelo::find_program_folder();
        QDir::setCurrent(QString::fromStdString(varnelo::platform::utf8_of(folder.path)));
        options.program_folder = folder.path;
        options.settings_file = varnelo::form_settings_file(folder);
    } catch (const varnelo::ProgramFolderError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromUtf8(e.what()));
        return 1;
    }

    QMainWindow window;
    varnelo::VarneloGUI gui(&window, options);
    window.show();
    // The icon (a theme lookup and a 256-pixel image for the window system) is not part of the
    // first frame.
    AfterFirstFrame set_icon(&window, [&window] {
        window.setWindowIcon(
            QIcon::fromTheme(QStringLiteral("app.varnelo.Varnelo"),
                             QIcon(QStringLiteral(":/icons/app.varnelo.Varnelo.png"))));
    });

    // Start-up measurement for scripts/measure-startup: report and leave once the window is up.
    if (std::getenv("VARNELO_MEASURE_STARTUP")) {
        QTimer::singleShot(0, [] {
            std::printf("startup_ms=%.0f rss_mib=%.1f cpu_ms=%.0f\n",
                        varnelo::platform::milliseconds_since_process_start(),
                        varnelo::platform::resident_memory_kib() / 1024.0,
                        std::clock() * 1000.0 / CLOCKS_PER_SEC);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }

    int status = app.exec();
    if (gui.run_active() || !gui.worker_finished() || gui.key_check_pending()) {
        // A run or a key check still going is abandoned at once: the program does not wait for
        // the service nor let a thread of it run on into the teardown of the process.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
