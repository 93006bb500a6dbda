/*
 * Drives the main window through its widgets, looked up by object name, and checks what the user
 * would see, what the settings store holds and what reaches the files. Each test gets a fresh
 * program over a temporary folder, with its message boxes recorded instead of opened, and the
 * window stays hidden unless a test calls show(). Edits travel from a widget to gui->settings(),
 * and the tests of the saved form start further programs on windows of their own to see what comes
 * back. Log lines and usage counts reach the view through queued events, so the tests call
 * drain_events() before they read it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QToolButton>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "gui/scraper_tab.h"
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

// GoogleTest builds a new fixture for each test, so no typed text, recorded dialog or log file
// carries over from one test to the next.
class WindowTest : public ::testing::Test {
  protected:
    // settings_file is left unset here; the form is then read from varnelo.conf in the program
    // folder, which ADamagedFormFileKeepsTheDefaults relies on. The folder starts without that
    // file, so the tests begin at the defaults.
    void SetUp() override {
        VarneloGUI::Options options;
        options.program_folder = dir.path();
        options.dialogs = &dialogs;
        gui = std::make_unique<VarneloGUI>(&window, options);
    }
    // Searches the fixture's own window. Tests that open another QMainWindow have to call
    // find_child() with that window instead.
    template <typename T>
    T* find(const char* name) {
        return find_child<T>(window, name);
    }
    // Splits by line break, not by message: one logged text with a line break in it gives two
    // entries. An empty view still gives one empty entry, so a size of 1 does not prove that
    // something was logged.
    QStringList view_lines() {
        return find<QPlainTextEdit>("log_text")->toPlainText().split(QLatin1Char('\n'));
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // program goes before the window and the dialogs it was given pointers to, and the folder goes
    // after everything that writes in it.
    TempDir dir;
    ScriptedDialogs dialogs;
    QMainWindow window;
    std::unique_ptr<VarneloGUI> gui;
};

TEST_F(WindowTest, TitleSizeAndTabsInOrder) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varnelo v1.4.0"));
    EXPECT_EQ(window.size(), QSize(900, 700));
    auto* notebook = find<QTabWidget>("notebook");
    ASSERT_EQ(notebook->count(), 3);
    EXPECT_EQ(notebook->tabText(0), QStringLiteral("Scraper"));
    EXPECT_EQ(notebook->tabText(1), QStringLiteral("Gestión de Archivos"));
    EXPECT_EQ(notebook->tabText(2), QStringLiteral("Configuración"));
}

// A disabled button of the run shows it: its colour fades, not only its text.
TEST_F(WindowTest, DisabledRunButtonsLookDisabled) {
    // Each button is painted twice, enabled and then disabled, and the two colours are compared
    // with each other, so the test does not depend on the exact colours of the theme.
    for (const char* name : {"start_button", "stop_button", "refresh_button"}) {
        auto* button = find<QPushButton>(name);
        // A corner inside the padding: the background, never the text.
        auto corner = [button](bool enabled) {
            // The state has to be set before grab(), which paints the widget as it is at that
            // moment and works without the window being on screen.
            button->setEnabled(enabled);
            return button->grab().toImage().pixelColor(2, 2);
        };
        const QColor enabled = corner(true);
        const QColor disabled = corner(false);
        // Whole-number arithmetic: an enabled saturation of 180 asks for less than 120 when
        // disabled. A grey button has saturation 0 and fails, since nothing is below 0; the
        // enabled colour must be a real one.
        EXPECT_LT(disabled.hsvSaturation(), enabled.hsvSaturation() * 2 / 3) << name;
        EXPECT_GT(disabled.lightness(), enabled.lightness()) << name;
    }
}

TEST_F(WindowTest, ScraperTabStartsAtItsDefaults) {
    EXPECT_TRUE(find<QPlainTextEdit>("keyword_entry")->toPlainText().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("filename_entry")->text().isEmpty());
    auto* format = find<QComboBox>("format_var");
    EXPECT_EQ(format->currentText(), QStringLiteral("json"));
    ASSERT_EQ(format->count(), 2);
    EXPECT_EQ(format->itemText(1), QStringLiteral("csv"));
    EXPECT_FALSE(format->isEditable());

    // The boxes are compared as text, so "3.0" and "3" count as different. The empty text of
    // max_results_var is a default too, not a missing value.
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
    // With no calls the cost has two decimals; once calls are counted it has three, as
    // UsageLineAfterCountedCalls expects.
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
    // Declared outside the loop because the position of the warning label is looked up in the same
    // grid afterwards.
    QGridLayout* grid = nullptr;
    int index = 0;
    for (const auto& f : table) {
        auto* box = find<QCheckBox>((std::string("field_") + f.name).c_str());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QString::fromUtf8(f.label));
        EXPECT_EQ(box->isChecked(), f.checked) << f.name;
        // The box's parent must carry the grid directly; a container put between them makes the
        // cast give null and stops the test here.
        grid = qobject_cast<QGridLayout*>(box->parentWidget()->layout());
        ASSERT_NE(grid, nullptr);
        int row, column, rs, cs;
        grid->getItemPosition(grid->indexOf(box), &row, &column, &rs, &cs);
        // Three boxes to a row, in table order: "rating" has index 5 and belongs in row 1, column
        // 2, while "email" has index 9 and opens row 3 at column 0. Inserting a field in the table
        // moves all those after it.
        EXPECT_EQ(row, index / 3) << f.name;
        EXPECT_EQ(column, index % 3) << f.name;
        ++index;
    }
    auto* email = find<QCheckBox>("field_email");
    // The colour is read from the palette, so setting it through a style sheet instead would not
    // satisfy this check.
    EXPECT_EQ(email->palette().color(QPalette::WindowText), QColor(0xFF, 0x66, 0x00));
    auto* warning = find<QLabel>("email_warning_label");
    EXPECT_EQ(warning->text(),
              QStringLiteral("⚠️ Email: Función experimental, puede ser lenta"));
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(0xFF, 0x66, 0x00));
    int row, column, rs, cs;
    grid->getItemPosition(grid->indexOf(warning), &row, &column, &rs, &cs);
    EXPECT_EQ(row, 3);  // beside the e-mail box, which is alone in row 3 otherwise
    EXPECT_EQ(column, 1);
}

// The later fields, those from the web site and the filters wait folded in "Más opciones",
// one compact row each, in field order.
TEST_F(WindowTest, ExtraFieldsAndFiltersInCompactRows) {
    auto* more = find<QToolButton>("more_options_button");
    auto* options = find<QWidget>("more_options");
    EXPECT_EQ(more->text(), QStringLiteral("Más opciones"));
    EXPECT_FALSE(more->isChecked());
    // isHidden() tells whether the panel itself was folded. isVisible() would be false either way
    // here, because the window has not been shown.
    EXPECT_TRUE(options->isHidden());
    auto* grid = qobject_cast<QGridLayout*>(options->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    int row_index, column, rs, cs;
    // Beside the e-mail box and its warning, in the row they have to themselves.
    grid->getItemPosition(grid->indexOf(more), &row_index, &column, &rs, &cs);
    EXPECT_EQ(row_index, 3);
    EXPECT_EQ(column, 2);
    grid->getItemPosition(grid->indexOf(options), &row_index, &column, &rs, &cs);
    EXPECT_EQ(row_index, 4);
    // The unfolded panel takes the whole width of the three-column grid, in the row below its
    // button.
    EXPECT_EQ(cs, 3);
    more->click();
    EXPECT_FALSE(options->isHidden());
    more->click();
    EXPECT_TRUE(options->isHidden());

    // Each pair holds the part of the object name after "field_" and the label shown. The order of
    // the pairs is also the order expected inside the row.
    const char* extra[][2] = {{"maps_url", "Enlace Maps"},
                              {"coordinates", "Coordenadas"},
                              {"category", "Categoría"},
                              {"business_status", "Estado"},
                              {"search_phrase", "Búsqueda"}};
    const char* site[][2] = {{"more_emails", "Más emails"},
                             {"social", "Redes sociales"},
                             {"whatsapp", "WhatsApp"},
                             {"legal", "CIF y razón social"},
                             {"email_status", "Verificar email"}};
    struct Row {
        // The two tables become plain pointers in here, which lose their length, so the count has
        // to travel beside them.
        const char* name;
        const char* (*boxes)[2];
        std::size_t count;
    } rows[] = {{"extra_fields_row", extra, std::size(extra)},
                {"site_fields_row", site, std::size(site)}};
    auto* options_layout = options->layout();
    int row_order = 0;
    for (const auto& r : rows) {
        auto* row = find<QWidget>(r.name);
        // Rows are checked by their place in the panel's layout: extra fields at 0, site fields at
        // 1, and the filters at 2 after the loop.
        EXPECT_EQ(options_layout->indexOf(row), row_order++) << r.name;
        for (std::size_t i = 0; i < r.count; ++i) {
            auto* box = find<QCheckBox>((std::string("field_") + r.boxes[i][0]).c_str());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), QString::fromUtf8(r.boxes[i][1]));
            EXPECT_FALSE(box->isChecked()) << r.boxes[i][0];
            EXPECT_EQ(row->layout()->indexOf(box), static_cast<int>(i)) << r.boxes[i][0];
        }
    }
    EXPECT_EQ(options_layout->indexOf(find<QWidget>("filters_row")), 2);
    // Ticking a box must reach the store at once, with no event processing in between: the setting
    // is read on the very next line.
    find<QCheckBox>("field_legal")->setChecked(true);
    EXPECT_TRUE(gui->settings().field(FieldKey::legal));

    find<QCheckBox>("field_coordinates")->setChecked(true);
    EXPECT_TRUE(gui->settings().field(FieldKey::coordinates));

    // These names are complete, without the "field_" prefix of the result fields: filters choose
    // which places to keep, not which columns to write.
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
    // Whichever box is ticked last wins and clears the other, and both directions are tried: the
    // second tick clears the first box, then ticking the first again clears the second.
    with_site->setChecked(true);
    without_site->setChecked(true);
    EXPECT_FALSE(with_site->isChecked());
    with_site->setChecked(true);
    EXPECT_FALSE(without_site->isChecked());

    // A minimum rating that is not one is refused at Start, before anything else happens.
    find<QPlainTextEdit>("keyword_entry")->setPlainText(QStringLiteral("bares"));
    // 9 is a number but lies outside 0 to 5, so this exercises the range and not just the parsing.
    // A keyword is filled in beforehand so that an empty search is not what gets refused.
    find<TextSpinBox>("min_rating_var")->set_text_value(QStringLiteral("9"));
    find<QPushButton>("start_button")->click();
    ASSERT_NE(dialogs.last(), nullptr);
    EXPECT_EQ(dialogs.last()->kind, "error");
    EXPECT_EQ(dialogs.last()->text,
              QStringLiteral("El rating mínimo debe ser un número entre 0 y 5 (por ejemplo 4,2), "
                             "o quedar vacío para no filtrar por rating"));
    // Start still being enabled shows that the refused click did not leave the form in its running
    // state.
    EXPECT_TRUE(find<QPushButton>("start_button")->isEnabled());
}

// The scraper tab's titled groups: the frame line 7 pixels below the top with the title on it,
// 8 pixels from the left and 3 either side, the contents inside the frame; drawn by a style on
// each box, so no style sheet reaches the widgets inside.
TEST_F(WindowTest, TitledGroupsKeepTheirCompactFrameWithoutAStyleSheet) {
    auto* tab = window.findChild<ScraperTab*>();
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->styleSheet().isEmpty());
    EXPECT_TRUE(window.styleSheet().isEmpty());
    const auto boxes = tab->findChildren<QGroupBox*>();
    // Without this minimum the loop below would pass on an empty list, for instance if the groups
    // stopped being QGroupBox widgets.
    ASSERT_GE(boxes.size(), 4);
    for (QGroupBox* box : boxes) {
        SCOPED_TRACE(box->title().toStdString());
        // The top margin is the 7 pixels above the frame line plus the line's own pixel; the other
        // three sides have just the pixel of the line.
        EXPECT_EQ(box->contentsMargins(), QMargins(1, 8, 1, 1));
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        // The real size is replaced by a fixed 300 by 100, so the expected rectangles do not
        // depend on how the layout stretched each group. It has to come after initFrom(), which
        // fills in the widget's own rectangle.
        option.rect = QRect(0, 0, 300, 100);
        const QRect frame = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxFrame, box);
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxLabel, box);
        // The frame loses the 7 pixels above its line from the height, 100 - 7 = 93, and keeps the
        // full width.
        EXPECT_EQ(frame, QRect(0, 7, 300, 93));
        EXPECT_EQ(label.topLeft(), QPoint(11, 0));
        // The label is 6 pixels wider than its text, 3 on each side: a title 60 pixels wide needs
        // 66. It is measured with the box's own font, so any font passes.
        EXPECT_EQ(label.width(), box->fontMetrics().horizontalAdvance(box->title()) + 6);
    }
}

// Folded or not, the tab fits the window at its size with every control at the height it asks
// for and the credits line whole; folded, the activity view shows at least six lines.
TEST_F(WindowTest, ScraperTabFitsTheWindowWithTheLogReadable) {
    // Heights mean something only after the layouts have run, which needs the window shown and its
    // pending events processed.
    window.show();
    QCoreApplication::processEvents();
    auto* scraper = find<QWidget>("scraping_frame");
    auto* log = find<QPlainTextEdit>("log_text");
    // The log is measured in lines of its own font: with a spacing of 16 pixels, the viewport
    // needs 96 when folded and 64 when open.
    const int line = QFontMetrics(log->font()).lineSpacing();
    struct Case {
        bool open;
        int log_lines;
    } cases[] = {{false, 6}, {true, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open ? "Más opciones abierto" : "Más opciones cerrado");
        // Unfolding changes the layout through events, so they are processed before anything is
        // measured. The size check that follows makes sure the window did not grow to make room.
        find<QToolButton>("more_options_button")->setChecked(c.open);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.size(), QSize(900, 700));
        EXPECT_LE(scraper->minimumSizeHint().height(), scraper->height());
        std::vector<const char*> controls = {
            "keyword_entry", "area_entry",    "more_options_button", "email_warning_label",
            "start_button",  "api_stats_var", "credits_label",       "credits_link"};
        // The folded rows are hidden, and layouts skip hidden widgets, so their heights are worth
        // checking only when the panel is open.
        if (c.open) {
            controls.insert(controls.end(), {"filters_row", "extra_fields_row", "site_fields_row"});
        }
        for (const char* name : controls) {
            auto* widget = find<QWidget>(name);
            // As layouts take it: a height the widget is given outright, else the one it asks.
            const int needed = widget->minimumHeight() > 0 ? widget->minimumHeight()
                                                           : widget->minimumSizeHint().height();
            EXPECT_GE(widget->height(), needed) << name;
            // Inside the window, not cut by its lower edge.
            EXPECT_LE(widget->mapTo(&window, QPoint(0, widget->height())).y(), window.height())
                << name;
        }
        EXPECT_GE(log->viewport()->height(), line * c.log_lines);
    }
}

// The form, the service choice and the window's place come back at the next start, from the
// file the options name (its folder made when missing); the key never goes there.
TEST_F(WindowTest, TheFormIsKeptBetweenStarts) {
    // The fixture's program is ended first, so that the two started below are the only ones using
    // this folder.
    gui.reset();
    const std::filesystem::path file = dir / "config" / "varnelo" / "varnelo.conf";
    // Both starts get the same options, so the settings file is the only way the second window can
    // learn what was typed in the first. Its parent folders do not exist yet.
    auto start = [&](QMainWindow& root) {
        VarneloGUI::Options options;
        options.program_folder = dir.path();
        options.dialogs = &dialogs;
        options.settings_file = file;
        return std::make_unique<VarneloGUI>(&root, options);
    };
    // The delays and batch values differ from their defaults, so a form that came back at its
    // defaults would fail. Numbers are kept as typed: "2,5" must return with its comma and "4.2"
    // with its dot.
    struct Text {
        const char* name;
        const char* typed;
    } texts[] = {{"keyword_entry", "bares Sevilla\ncafeterías Sevilla"},
                 {"filename_entry", "sevilla"},
                 {"area_entry", "Sevilla"},
                 {"max_cost_var", "2,5"},
                 {"min_rating_var", "4.2"},
                 {"min_delay_var", "2.0"},
                 {"max_delay_var", "4.5"},
                 {"batch_size_var", "7"},
                 {"batch_delay_var", "15.0"},
                 {"max_results_var", "40"}};
    // These buttons all start off and the two below start on, so each one is changed. Just one of
    // the two web site filters is listed, because ticking one clears the other.
    const char* checked[] = {"field_email",        "field_coordinates", "field_social",
                             "skip_closed_var",    "require_phone_var", "without_website_var",
                             "more_options_button"};
    const char* unchecked[] = {"field_title", "field_rating"};
    // Reads any of the three kinds of text box in the table. A name of some other kind would reach
    // the last line with a null cast, so new entries must be one of these three.
    auto text_of = [](QWidget* widget) {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            return edit->toPlainText();
        }
        if (auto* spin = qobject_cast<TextSpinBox*>(widget)) {
            return spin->text_value();
        }
        return qobject_cast<QLineEdit*>(widget)->text();
    };
    {
        // The block ends the first program before the file is looked at. Inside it the program is
        // destroyed before its window, as in the fixture, because it was declared later.
        QMainWindow first_window;
        auto first = start(first_window);
        for (const auto& t : texts) {
            QWidget* widget = find_child<QWidget>(first_window, t.name);
            if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
                edit->setPlainText(QString::fromUtf8(t.typed));
            } else if (auto* spin = qobject_cast<TextSpinBox*>(widget)) {
                spin->set_text_value(QString::fromUtf8(t.typed));
            } else {
                qobject_cast<QLineEdit*>(widget)->setText(QString::fromUtf8(t.typed));
            }
        }
        for (const char* name : checked) {
            find_child<QAbstractButton>(first_window, name)->setChecked(true);
        }
        for (const char* name : unchecked) {
            find_child<QAbstractButton>(first_window, name)->setChecked(false);
        }
        find_child<QComboBox>(first_window, "format_var")->setCurrentText(QStringLiteral("csv"));
        find_child<QComboBox>(first_window, "places_service_var")->setCurrentIndex(2);
        // The key typed and shown in the clear is still not kept.
        find_child<QLineEdit>(first_window, "api_key_entry")
            ->setText(QStringLiteral("AIzaSy-never-kept-0123456789"));
        find_child<QCheckBox>(first_window, "show_api_var")->setChecked(true);
        first_window.setGeometry(40, 30, 760, 560);
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    // Searches for a piece from the middle of the key, so a key stored with its ends cut off would
    // be found as well.
    EXPECT_EQ(read_file(file).find("never-kept"), std::string::npos);

    QMainWindow second_window;
    auto second = start(second_window);
    for (const auto& t : texts) {
        EXPECT_EQ(text_of(find_child<QWidget>(second_window, t.name)), QString::fromUtf8(t.typed))
            << t.name;
    }
    for (const char* name : checked) {
        EXPECT_TRUE(find_child<QAbstractButton>(second_window, name)->isChecked()) << name;
    }
    for (const char* name : unchecked) {
        EXPECT_FALSE(find_child<QAbstractButton>(second_window, name)->isChecked()) << name;
    }
    EXPECT_EQ(find_child<QComboBox>(second_window, "format_var")->currentText(),
              QStringLiteral("csv"));
    EXPECT_EQ(find_child<QComboBox>(second_window, "places_service_var")->currentIndex(), 2);
    EXPECT_TRUE(find_child<QLineEdit>(second_window, "api_key_entry")->text().isEmpty());
    // The second window has not been shown or resized by the test, so this place and size can only
    // come from the file.
    EXPECT_EQ(second_window.geometry(), QRect(40, 30, 760, 560));
    // The button's state coming back is not enough: the panel itself must be unfolded to match it.
    EXPECT_FALSE(find_child<QWidget>(second_window, "more_options")->isHidden());
    // What the run's worker reads follows the form it was given back.
    EXPECT_EQ(second->settings().text(Setting::batch_size), "7");
    EXPECT_EQ(second->settings().format(), "csv");
    EXPECT_TRUE(second->settings().field(FieldKey::email));
    EXPECT_FALSE(second->settings().field(FieldKey::title));
}

// A file edited by hand or damaged gives back what still fits and the defaults for the rest.
TEST_F(WindowTest, ADamagedFormFileKeepsTheDefaults) {
    // Ended before the file is written, so the fixture's program cannot replace the damaged
    // content afterwards.
    gui.reset();
    // Each entry fails or fits by itself: "xml" is not in the format list, "quizá" is not a yes or
    // no, and the geometry and the last line are rubbish, yet the file name between them must
    // survive.
    testing::write_file(dir / "varnelo.conf",
                        "[scraper]\nformat_var=xml\nfield_title=quizá\nfilename_entry=ok\n"
                        "[window]\ngeometry=@ByteArray(basura)\n\x01\xff[[\n");
    QMainWindow other;
    VarneloGUI::Options options;
    options.program_folder = dir.path();
    options.dialogs = &dialogs;
    auto again = std::make_unique<VarneloGUI>(&other, options);
    EXPECT_EQ(find_child<QComboBox>(other, "format_var")->currentText(), QStringLiteral("json"));
    EXPECT_TRUE(find_child<QCheckBox>(other, "field_title")->isChecked());
    EXPECT_EQ(find_child<QLineEdit>(other, "filename_entry")->text(), QStringLiteral("ok"));
    EXPECT_EQ(other.size(), QSize(900, 700));
}

TEST_F(WindowTest, EditsReachTheSettingsStore) {
    find<TextSpinBox>("min_delay_var")->set_text_value(QStringLiteral("2,5"));
    find<TextSpinBox>("max_results_var")->set_text_value(QStringLiteral("12"));
    find<QCheckBox>("field_email")->setChecked(true);
    find<QComboBox>("format_var")->setCurrentIndex(1);
    // The store holds the text as typed, comma included; turning it into a number is left to
    // read_real(), which takes "2,5" as 2.5.
    EXPECT_EQ(gui->settings().text(Setting::min_delay), "2,5");
    EXPECT_EQ(read_real(gui->settings().text(Setting::min_delay)), 2.5);
    EXPECT_EQ(gui->settings().text(Setting::max_results), "12");
    EXPECT_TRUE(gui->settings().field(FieldKey::email));
    EXPECT_EQ(gui->settings().format(), "csv");

    // The arrows step within the range; an empty box steps from its minimum.
    auto* max_results = find<TextSpinBox>("max_results_var");
    // The first step up from empty lands on the minimum, 1, and not on one step beyond it.
    max_results->set_text_value(QString());
    max_results->stepBy(1);
    EXPECT_EQ(max_results->text_value(), QStringLiteral("1"));
    auto* min_delay = find<TextSpinBox>("min_delay_var");
    min_delay->set_text_value(QStringLiteral("9.5"));
    // Steps that would pass the highest value stop there instead of being ignored, and the result
    // keeps its one decimal.
    min_delay->stepBy(3);
    EXPECT_EQ(min_delay->text_value(), QStringLiteral("10.0"));
}

// Each setting box sits right of its caption and its arrows step within its span, from the
// lowest when the box is empty.
TEST_F(WindowTest, SettingBoxesBesideTheirCaptionsStepWithinTheirSpans) {
    const struct {
        const char *name, *caption, *lowest, *highest;
    } boxes[] = {
        {"min_delay_var", "Mín:", "0.5", "10.0"},
        {"max_delay_var", "Máx:", "1.0", "20.0"},
        {"batch_size_var", "Tamaño de lote:", "1", "20"},
        {"batch_delay_var", "Delay entre lotes (seg):", "5.0", "60.0"},
        {"max_results_var", "Máx resultados:", "1", "200"},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        auto* box = find<TextSpinBox>(b.name);
        auto* grid = qobject_cast<QGridLayout*>(box->parentWidget()->layout());
        ASSERT_NE(grid, nullptr);
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(box), &row, &column, &rows, &columns);
        // A box in column 0 would have nothing on its left, and the lookup at column - 1 below
        // needs a valid column.
        ASSERT_GT(column, 0);
        QWidget* before = grid->itemAtPosition(row, column - 1)->widget();
        ASSERT_NE(before, nullptr);
        // The neighbour is either the caption itself or a container with the caption inside, such
        // as a label grouped with a button; the second case looks for the label within.
        auto* caption = qobject_cast<QLabel*>(before);
        caption = caption ? caption : before->findChild<QLabel*>();
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), QString::fromUtf8(b.caption));

        box->set_text_value(QString());
        // Even a step down from empty gives the lowest value, so the direction does not matter for
        // the first step.
        box->stepBy(-1);
        EXPECT_EQ(box->text_value(), QString::fromLatin1(b.lowest));
        // Far more steps than any of these spans holds, so each box must stop at its upper end:
        // the batch size ends at 20.
        box->stepBy(100000);
        EXPECT_EQ(box->text_value(), QString::fromLatin1(b.highest));
    }
}

TEST_F(WindowTest, LogLinesInTheViewAndInTheFile) {
    gui->log("✅ API Key válida");
    gui->log("\n📊 Resumen de búsquedas:");
    drain_events();
    QStringList lines = view_lines();
    QRegularExpression time_prefix(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d - "));
    ASSERT_GE(lines.size(), 3);
    // Counted from the end, because the program may have logged lines of its own before. The two
    // messages make three lines: the first message, a bare time prefix, and the text after the
    // line break.
    QString key_line = lines[lines.size() - 3];
    EXPECT_TRUE(time_prefix.match(key_line).hasMatch()) << key_line.toStdString();
    EXPECT_TRUE(key_line.endsWith(QStringLiteral(" - ✅ API Key válida")));
    // A message that starts with a line break leaves an empty-looking line before it.
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral(" - ")));
    EXPECT_EQ(lines.back(), QStringLiteral("📊 Resumen de búsquedas:"));

    std::string file = read_file(dir / "scraper.log");
    // The file drops the characters outside ASCII instead of replacing them: "✅ API Key válida"
    // becomes " API Key vlida", which explains the two spaces after "INFO -". Line breaks are
    // kept.
    EXPECT_NE(file.find(" - INFO -  API Key vlida\n"), std::string::npos);
    EXPECT_NE(file.find(" - INFO - \n Resumen de bsquedas:\n"), std::string::npos);
}

TEST_F(WindowTest, LogFromAWorkerThreadIsQueuedInOrder) {
    // The GUI thread handles no events until join() returns, so a log() that waited for the view
    // to be updated would hang the test here.
    std::thread worker([this] {
        for (int i = 0; i < 50; ++i) {
            gui->log("línea " + std::to_string(i));
        }
    });
    worker.join();  // the worker never waited for the GUI thread
    drain_events();
    QStringList lines = view_lines();
    QStringList ours;
    // Lines from the program's own start are left out, and the time is cut off: "10:20:30 - línea
    // 7" becomes "línea 7". The order is then compared one by one.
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

// Counts the queued calls the program makes to the window.
class QueuedCallCounter final : public QObject {
  public:
    // Installed on the application object, so it sees the events of every object in the GUI
    // thread. A queued call arrives as a MetaCall event. The base class returns false, which lets
    // each event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Ours, not those Qt's own widgets queue to themselves.
        if (event->type() == QEvent::MetaCall && !watched->isWidgetType()) {
            ++calls;
        }
        return QObject::eventFilter(watched, event);
    }
    int calls = 0;
};

// However many lines a worker logs while the window is busy, one queued call shows them all; the
// view keeps the last lines of a long run and its end in sight, the file every line.
TEST_F(WindowTest, ALongRunsLinesReachTheViewInOneBatchAndTheViewIsBounded) {
    // Clears what the start left in the queue, so that it is not counted with the worker's lines.
    drain_events();
    // 500 lines more than the view holds. Those that remain are 500 to count - 1, exactly
    // LOG_VIEW_LINES of them, so the first line shown must be number 500.
    const int count = ScraperTab::LOG_VIEW_LINES + 500;
    std::thread worker([this, count] {
        for (int i = 0; i < count; ++i) {
            gui->log("linea " + std::to_string(i));
        }
    });
    worker.join();
    QueuedCallCounter counter;
    // The worker has finished, but its queued call is still waiting, so a filter installed now
    // sees it delivered during the drain.
    QCoreApplication::instance()->installEventFilter(&counter);
    drain_events();
    QCoreApplication::instance()->removeEventFilter(&counter);
    EXPECT_EQ(counter.calls, 1);
    auto* view = find<QPlainTextEdit>("log_text");
    EXPECT_EQ(view->blockCount(), ScraperTab::LOG_VIEW_LINES);
    const QStringList lines = view_lines();
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" - linea 500")))
        << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral(" - linea %1").arg(count - 1)));
    // The scroll bar at its maximum means that the view followed the new lines down to the end.
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    const std::string file = read_file(dir / "scraper.log");
    EXPECT_NE(file.find(" - INFO - linea 0\n"), std::string::npos);
    EXPECT_NE(file.find(" - INFO - linea " + std::to_string(count - 1) + "\n"), std::string::npos);
}

TEST_F(WindowTest, UsageLineAfterCountedCalls) {
    struct Case {
        int calls;
        const char* line;
    } cases[] = {{3, "API Calls: 3 | Costo estimado: $0.051"},
                 {100, "API Calls: 100 | Costo estimado: $1.700"}};
    // Carries on from one case to the next, since the program's counter is not reset: the second
    // case adds 97 calls to the 3 already made.
    int done = 0;
    for (const auto& c : cases) {
        for (; done < c.calls; ++done) {
            // The two kinds alternate and share one total. Each call costs 0.017 here, so 3 calls
            // give $0.051 and 100 give $1.700.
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
    // The hover is imitated by sending the events straight to the label. sendEvent() returns after
    // they are handled, so the new colour can be read at once, without a real pointer.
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
    // The box is recorded and returns at once, so the click does not block and its text can be
    // read on the next lines.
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
    // displayText() gives what is painted, one mask character per letter, while text() would still
    // give the key.
    entry->setText(QStringLiteral("abc"));
    window.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(entry->displayText(), QStringLiteral("***"));
    // QLineEdit takes its mask character from the style, and a style change makes it ask again.
    // The asterisk must survive that, and not just be set once when the window is built.
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(entry, &change);
    EXPECT_EQ(entry->displayText(), QStringLiteral("***"));
}

}  // namespace
}  // namespace varnelo
