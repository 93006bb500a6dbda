#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <thread>

#include "gui/scripted_dialogs.h"
#include "gui/text_spin_box.h"
#include "gui/varnelo_gui.h"
#include "support/gui_test_support.h"
#include "support/test_support.h"

namespace varnelo {
namespace {

using testing::drain_events;
using testing::find_child;
using testing::read_file;
using testing::ScriptedDialogs;
using testing::TempDir;

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VarneloGUI::Options options;
        options.program_folder = dir.path();
        options.dialogs = &dialogs;
        gui = std::make_unique<VarneloGUI>(&window, options);
    }
    template <typename T>
    T* find(const char* name) {
        return find_child<T>(window, name);
    }
    QStringList view_lines() {
        return find<QPlainTextEdit>("log_text")->toPlainText().split(QLatin1Char('\n'));
    }

    TempDir dir;
    ScriptedDialogs dialogs;
    QMainWindow window;
    std::unique_ptr<VarneloGUI> gui;
};

TEST_F(WindowTest, TitleSizeAndTabsInOrder) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varnelo v1.3.0"));
    EXPECT_EQ(window.size(), QSize(900, 700));
    auto* notebook = find<QTabWidget>("notebook");
    ASSERT_EQ(notebook->count(), 3);
    EXPECT_EQ(notebook->tabText(0), QStringLiteral("Scraper"));
    EXPECT_EQ(notebook->tabText(1), QStringLiteral("Gestión de Archivos"));
    EXPECT_EQ(notebook->tabText(2), QStringLiteral("Configuración"));
}

TEST_F(WindowTest, ScraperTabStartsAtItsDefaults) {
    EXPECT_TRUE(find<QPlainTextEdit>("keyword_entry")->toPlainText().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("filename_entry")->text().isEmpty());
    auto* format = find<QComboBox>("format_var");
    EXPECT_EQ(format->currentText(), QStringLiteral("json"));
    ASSERT_EQ(format->count(), 2);
    EXPECT_EQ(format->itemText(1), QStringLiteral("csv"));
    EXPECT_FALSE(format->isEditable());

    struct Spin {
        const char* name;
        const char* text;
    } spins[] = {{"min_delay_var", "1.5"},
                 {"max_delay_var", "3.0"},
                 {"batch_size_var", "5"},
                 {"batch_delay_var", "10.0"},
                 {"max_results_var", ""}};
    for (const auto& s : spins) {
        EXPECT_EQ(find<TextSpinBox>(s.name)->text_value(), QString::fromLatin1(s.text)) << s.name;
    }
    EXPECT_TRUE(find<QPushButton>("start_button")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("stop_button")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("refresh_button")->isEnabled());
    EXPECT_EQ(find<QLabel>("progress_var")->text(), QStringLiteral("Listo para comenzar"));
    EXPECT_EQ(find<QProgressBar>("progress_bar")->value(), 0);
    EXPECT_EQ(find<QLabel>("api_stats_var")->text(),
              QStringLiteral("API Calls: 0 | Costo estimado: $0.00"));
}

TEST_F(WindowTest, FieldCheckBoxesFollowTheFieldTable) {
    struct Field {
        const char* name;
        const char* label;
        bool checked;
    } table[] = {
        {"title", "Título", true},
        {"phone", "Teléfono", true},
        {"website", "Sitio Web", true},
        {"address", "Dirección", true},
        {"place_id", "Place ID", false},
        {"rating", "Rating", true},
        {"total_ratings", "Total Reseñas", true},
        {"opening_hours", "Horarios", false},
        {"price_level", "Nivel de Precios", false},
        {"email", "Email (desde web)", false},
    };
    QGridLayout* grid = nullptr;
    int index = 0;
    for (const auto& f : table) {
        auto* box = find<QCheckBox>((std::string("field_") + f.name).c_str());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QString::fromUtf8(f.label));
        EXPECT_EQ(box->isChecked(), f.checked) << f.name;
        grid = qobject_cast<QGridLayout*>(box->parentWidget()->layout());
        ASSERT_NE(grid, nullptr);
        int row, column, rs, cs;
        grid->getItemPosition(grid->indexOf(box), &row, &column, &rs, &cs);
        EXPECT_EQ(row, index / 3) << f.name;
        EXPECT_EQ(column, index % 3) << f.name;
        ++index;
    }
    auto* email = find<QCheckBox>("field_email");
    EXPECT_TRUE(email->styleSheet().contains(QStringLiteral("#FF6600")));
    auto* warning = find<QLabel>("email_warning_label");
    EXPECT_EQ(warning->text(),
              QStringLiteral("⚠️ Email: Función experimental, puede ser lenta"));
    EXPECT_TRUE(warning->styleSheet().contains(QStringLiteral("#FF6600")));
    int row, column, rs, cs;
    grid->getItemPosition(grid->indexOf(warning), &row, &column, &rs, &cs);
    EXPECT_EQ(row, 4);  // the row below the e-mail box, which is alone in row 3
    EXPECT_EQ(column, 0);
}

TEST_F(WindowTest, ExtraFieldsAndFiltersInCompactRows) {
    const char* extra[][2] = {{"maps_url", "Enlace Maps"},
                              {"coordinates", "Coordenadas"},
                              {"category", "Categoría"},
                              {"business_status", "Estado"},
                              {"search_phrase", "Búsqueda"}};
    auto* row = find<QWidget>("extra_fields_row");
    auto* layout = row->layout();
    ASSERT_NE(layout, nullptr);
    int index = 0;
    for (const auto& f : extra) {
        auto* box = find<QCheckBox>((std::string("field_") + f[0]).c_str());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QString::fromUtf8(f[1]));
        EXPECT_FALSE(box->isChecked()) << f[0];
        EXPECT_EQ(layout->indexOf(box), index++) << f[0];  // in field order
    }
    auto* grid = qobject_cast<QGridLayout*>(row->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    int row_index, column, rs, cs;
    // Beside the e-mail box, alone in row 3 otherwise.
    grid->getItemPosition(grid->indexOf(row), &row_index, &column, &rs, &cs);
    EXPECT_EQ(row_index, 3);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(cs, 2);
    // What the web site tells beside the e-mail warning, off at first; the filters under them.
    const char* site[][2] = {{"more_emails", "Más emails"},
                             {"social", "Redes sociales"},
                             {"whatsapp", "WhatsApp"},
                             {"legal", "CIF y razón social"},
                             {"email_status", "Verificar email"}};
    auto* site_row = find<QWidget>("site_fields_row");
    index = 0;
    for (const auto& f : site) {
        auto* box = find<QCheckBox>((std::string("field_") + f[0]).c_str());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QString::fromUtf8(f[1]));
        EXPECT_FALSE(box->isChecked()) << f[0];
        EXPECT_EQ(site_row->layout()->indexOf(box), index++) << f[0];
    }
    grid->getItemPosition(grid->indexOf(site_row), &row_index, &column, &rs, &cs);
    EXPECT_EQ(row_index, 4);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(cs, 2);
    grid->getItemPosition(grid->indexOf(find<QWidget>("filters_row")), &row_index, &column, &rs,
                          &cs);
    EXPECT_EQ(row_index, 5);
    EXPECT_EQ(cs, 3);
    find<QCheckBox>("field_legal")->setChecked(true);
    EXPECT_TRUE(gui->settings().field(FieldKey::legal));

    find<QCheckBox>("field_coordinates")->setChecked(true);
    EXPECT_TRUE(gui->settings().field(FieldKey::coordinates));

    const char* filters[][2] = {{"skip_closed_var", "Omitir cerrados"},
                                {"require_phone_var", "Solo con teléfono"},
                                {"require_website_var", "Solo con web"},
                                {"without_website_var", "Solo sin web"}};
    for (const auto& f : filters) {
        auto* box = find<QCheckBox>(f[0]);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QString::fromUtf8(f[1]));
        EXPECT_FALSE(box->isChecked()) << f[0];
    }
    EXPECT_TRUE(find<TextSpinBox>("min_rating_var")->text_value().isEmpty());
    // With and without a web site exclude each other.
    auto* with_site = find<QCheckBox>("require_website_var");
    auto* without_site = find<QCheckBox>("without_website_var");
    with_site->setChecked(true);
    without_site->setChecked(true);
    EXPECT_FALSE(with_site->isChecked());
    with_site->setChecked(true);
    EXPECT_FALSE(without_site->isChecked());

    // A minimum rating that is not one is refused at Start, before anything else happens.
    find<QPlainTextEdit>("keyword_entry")->setPlainText(QStringLiteral("bares"));
    find<TextSpinBox>("min_rating_var")->set_text_value(QStringLiteral("9"));
    find<QPushButton>("start_button")->click();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_EQ(dialogs.last()->kind, "error");
    EXPECT_EQ(dialogs.last()->text,
              QStringLiteral("El rating mínimo debe ser un número entre 0 y 5 (por ejemplo 4,2), "
                             "o quedar vacío para no filtrar por rating"));
    EXPECT_TRUE(find<QPushButton>("start_button")->isEnabled());
}

TEST_F(WindowTest, ScraperTabFitsTheWindowWithTheLogReadable) {
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(900, 700));
    auto* scraper = find<QWidget>("scraping_frame");
    EXPECT_LE(scraper->minimumSizeHint().height(), scraper->height());
    // Every control keeps at least the height it asks for.
    for (const char* name : {"keyword_entry", "area_entry", "filters_row", "extra_fields_row",
                             "site_fields_row", "start_button", "api_stats_var"}) {
        auto* widget = find<QWidget>(name);
        EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << name;
    }
    // The activity view keeps at least the lines it is built to show when space is short.
    auto* log = find<QPlainTextEdit>("log_text");
    EXPECT_GE(log->viewport()->height(), QFontMetrics(log->font()).lineSpacing() * 4);
}

TEST_F(WindowTest, EditsReachTheSettingsStore) {
    find<TextSpinBox>("min_delay_var")->set_text_value(QStringLiteral("2,5"));
    find<TextSpinBox>("max_results_var")->set_text_value(QStringLiteral("12"));
    find<QCheckBox>("field_email")->setChecked(true);
    find<QComboBox>("format_var")->setCurrentIndex(1);
    EXPECT_EQ(gui->settings().text(Setting::min_delay), "2,5");
    EXPECT_EQ(read_real(gui->settings().text(Setting::min_delay)), 2.5);
    EXPECT_EQ(gui->settings().text(Setting::max_results), "12");
    EXPECT_TRUE(gui->settings().field(FieldKey::email));
    EXPECT_EQ(gui->settings().format(), "csv");

    // The arrows step within the range; an empty box steps from its minimum.
    auto* max_results = find<TextSpinBox>("max_results_var");
    max_results->set_text_value(QString());
    max_results->stepBy(1);
    EXPECT_EQ(max_results->text_value(), QStringLiteral("1"));
    auto* min_delay = find<TextSpinBox>("min_delay_var");
    min_delay->set_text_value(QStringLiteral("9.5"));
    min_delay->stepBy(3);
    EXPECT_EQ(min_delay->text_value(), QStringLiteral("10.0"));
}

TEST_F(WindowTest, LogLinesInTheViewAndInTheFile) {
    gui->log("✅ API Key válida");
    gui->log("\n📊 Resumen de búsquedas:");
    drain_events();
    QStringList lines = view_lines();
    QRegularExpression time_prefix(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d - "));
    ASSERT_GE(lines.size(), 3);
    QString key_line = lines[lines.size() - 3];
    EXPECT_TRUE(time_prefix.match(key_line).hasMatch()) << key_line.toStdString();
    EXPECT_TRUE(key_line.endsWith(QStringLiteral(" - ✅ API Key válida")));
    // A message that starts with a line break leaves an empty-looking line before it.
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral(" - ")));
    EXPECT_EQ(lines.back(), QStringLiteral("📊 Resumen de búsquedas:"));

    std::string file = read_file(dir / "scraper.log");
    EXPECT_NE(file.find(" - INFO -  API Key vlida\n"), std::string::npos);
    EXPECT_NE(file.find(" - INFO - \n Resumen de bsquedas:\n"), std::string::npos);
}

TEST_F(WindowTest, LogFromAWorkerThreadIsQueuedInOrder) {
    std::thread worker([this] {
        for (int i = 0; i < 50; ++i) {
            gui->log("línea " + std::to_string(i));
        }
    });
    worker.join();  // the worker never waited for the GUI thread
    drain_events();
    QStringList lines = view_lines();
    QStringList ours;
    for (const auto& line : lines) {
        if (line.contains(QStringLiteral(" - línea "))) {
            ours << line.section(QStringLiteral(" - "), 1);
        }
    }
    ASSERT_EQ(ours.size(), 50);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ours[i], QStringLiteral("línea %1").arg(i));
    }
}

TEST_F(WindowTest, UsageLineAfterCountedCalls) {
    struct Case {
        int calls;
        const char* line;
    } cases[] = {{3, "API Calls: 3 | Costo estimado: $0.051"},
                 {100, "API Calls: 100 | Costo estimado: $1.700"}};
    int done = 0;
    for (const auto& c : cases) {
        for (; done < c.calls; ++done) {
            gui->increment_api_calls(done % 2 ? "search" : "details", COST_PER_CALL);
        }
        drain_events();
        EXPECT_EQ(find<QLabel>("api_stats_var")->text(), QString::fromLatin1(c.line));
    }
}

TEST_F(WindowTest, CreditsLinkChangesColourOnHover) {
    auto* link = find<QLabel>("credits_link");
    EXPECT_TRUE(link->styleSheet().contains(QStringLiteral("#0066cc")));
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->styleSheet().contains(QStringLiteral("#004499")));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_TRUE(link->styleSheet().contains(QStringLiteral("#0066cc")));
    auto* credit = find<QLabel>("credits_label");
    EXPECT_TRUE(credit->text().startsWith(QStringLiteral("Creado por: ")));
    EXPECT_TRUE(credit->text().endsWith(QStringLiteral(" - ")));
}

TEST_F(WindowTest, SixtyResultInfoDialog) {
    find<QPushButton>("limit_info_button")->click();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_EQ(dialogs.last()->kind, "information");
    EXPECT_EQ(dialogs.last()->title, QStringLiteral("Cómo obtener más de 60 resultados"));
    QStringList lines = dialogs.last()->text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 45);
    EXPECT_EQ(lines[0],
              QStringLiteral("Google Places API limita cada búsqueda a 60 resultados máximos."));
    EXPECT_EQ(lines[3], QString(42, QChar(0x2501)));
    EXPECT_EQ(lines[38],
              QStringLiteral("   \"restaurantes Madrid, cafeterías Madrid, bares Madrid\""));
    EXPECT_EQ(lines[41], QStringLiteral("   entre búsquedas y con el archivo existente."));
    // The search by zone, which has no such limit, is named after its box.
    EXPECT_EQ(
        lines[43],
        QStringLiteral(
            "🗺️ Sin el límite de 60: escribe una ciudad o un rectángulo en «Zona:»"));
    EXPECT_TRUE(lines[44].contains(QStringLiteral("toda la zona")));
    // Its button is an icon: the "ℹ️" character shows as a bare "i" without a colour emoji
    // font.
    auto* info = find<QPushButton>("limit_info_button");
    EXPECT_TRUE(info->text().isEmpty());
    EXPECT_FALSE(info->icon().isNull());
}

TEST_F(WindowTest, ApiKeyEntryMasksWithAsterisksInsideTheWindow) {
    auto* entry = find<QLineEdit>("api_key_entry");
    entry->setText(QStringLiteral("abc"));
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(entry->displayText(), QStringLiteral("***"));
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(entry, &change);
    EXPECT_EQ(entry->displayText(), QStringLiteral("***"));
}

}  // namespace
}  // namespace varnelo
