#pragma once

// The look shared by every tab: text conversion, fonts, headings and coloured buttons.
#include <QFont>
#include <QIcon>
#include <QString>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;
class QWidget;

namespace varnelo {

// UTF-8 text to Qt's and back.
QString q(std::string_view text);
std::string to_utf8(const QString& text);

// "Arial" and "Consolas" resolve through fontconfig to their metric-compatible stand-ins; the
// style hint picks a sans or monospace family when neither is installed.
QFont make_font(const char* family, int points, bool bold = false);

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

// A blue disc with a white "i", drawn here: the style's information icon is a lookup through
// every icon theme installed, a good part of the window's start.
QIcon info_icon();

}  // namespace varnelo
