#pragma once

// The look shared by every tab: text conversion, fonts, headings and coloured buttons.
#include <QFont>
#include <QIcon>
#include <QProxyStyle>
#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;
class QWidget;

namespace varnelo {

// UTF-8 text to Qt's and back.
QString q(std::string_view text);
std::string to_utf8(const QString& text);
// A file name the user picked or typed, as a path: UTF-16 as it is on Windows, the file system's
// own bytes elsewhere.
std::filesystem::path to_path(const QString& name);
// And back, for showing it.
QString from_path(const std::filesystem::path& path);

// "Arial" and "Consolas" resolve through fontconfig to their metric-compatible stand-ins; the
// style hint picks a sans or monospace family when neither is installed.
QFont make_font(const char* family, int points, bool bold = false);

// Text in `colour` ("#666666") in every state, through the palette: a style sheet would do the
// same and send the widget through the slower style-sheet path.
void set_text_colour(QWidget* widget, const char* colour);

// A tab's heading: Arial 16 bold, centred, on the window's grey with 10 pixels above and below.
QLabel* heading(const QString& text, QWidget* parent);

// White text on `colour`, flat, with a hand pointer; darker while pressed, dimmed text while
// disabled. `points` 0 keeps the default font, otherwise Arial bold at that size.
struct ButtonLook {
    int points = 0;
    int padding_x = 15;
    int padding_y = 4;
};
QPushButton* coloured_button(const QString& text, const char* object_name, const char* colour,
                             ButtonLook look, QWidget* parent);

// Titled groups with their title on the frame line, as compact as the scraper tab's form needs:
// a 1-pixel #c0c0c0 frame with rounded corners 7 pixels below the top, the title 8 pixels from
// the left with 3 pixels either side. Set on each group box (a style does not pass to children);
// a style sheet would do the same but sends every widget inside through the style-sheet path.
class CompactGroupBoxStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

// The one instance, owned by the application (it outlives every widget that uses it).
CompactGroupBoxStyle* compact_group_box_style();

// A blue disc with a white "i", drawn here: the style's information icon is a lookup through
// every icon theme installed, a good part of the window's start.
QIcon info_icon();

}  // namespace varnelo
