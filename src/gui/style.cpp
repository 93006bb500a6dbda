#include "gui/style.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionGroupBox>

namespace varnelo {

QString q(std::string_view text) {
    // The length is passed explicitly because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::filesystem::path to_path(const QString& name) {
#ifdef _WIN32
    return std::filesystem::path(name.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
}

QString from_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QFont make_font(const char* family, int points, bool bold) {
    const QString name = QString::fromLatin1(family);
    QFont font(name, points);
    font.setBold(bold);
    // The hint picks a substitute when the family isn't installed, so log columns still line up
    // without Consolas. The match is case-sensitive.
    font.setStyleHint(name == QLatin1String("Consolas") ? QFont::Monospace : QFont::SansSerif);
    return font;
}

void set_text_colour(QWidget* widget, const char* colour) {
    // Starting from the widget's own palette keeps its other colours; only WindowText changes.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor(QLatin1String(colour)));
    widget->setPalette(palette);
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(make_font("Arial", 16, true));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background-color: #f0f0f0; padding: 10px 0px;"));
    return label;
}

QPushButton* coloured_button(const QString& text, const char* object_name, const char* colour,
                             ButtonLook look, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(object_name));
    if (look.points > 0) {
        button->setFont(make_font("Arial", look.points, true));
    }
    const QString background = QString::fromLatin1(colour);
    // Disabled, the colour fades toward the window's grey: light text alone on the full colour
    // looks as clickable as ever.
    const QColor full(background);
    const QColor grey(0xe0, 0xe0, 0xe0);
    auto fade = [](int colour_part, int grey_part) {
        return (colour_part * 2 + grey_part * 3) / 5;
    };
    const QColor faded(fade(full.red(), grey.red()), fade(full.green(), grey.green()),
                       fade(full.blue(), grey.blue()));
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background-color: %1; border: none; "
                       "padding: %4px %5px; }"
                       "QPushButton:pressed { background-color: %2; }"
                       "QPushButton:disabled { color: #f4f4f4; background-color: %3; }")
            .arg(background, full.darker(120).name(), faded.name())
            .arg(look.padding_y)
            .arg(look.padding_x));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

namespace {

constexpr int GROUP_FRAME_TOP = 7;   // where the frame line runs, below the widget's top
constexpr int GROUP_TITLE_LEFT = 8;  // the title's box, from the widget's left
constexpr int GROUP_TITLE_PAD = 3;   // blank either side of the title's text

}  // namespace

QRect CompactGroupBoxStyle::subControlRect(ComplexControl control,
                                           const QStyleOptionComplex* option, SubControl part,
                                           const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
    const QRect& rect = option->rect;
    switch (part) {
        case SC_GroupBoxFrame:
            return rect.adjusted(0, GROUP_FRAME_TOP, 0, 0);
        case SC_GroupBoxContents:
            return rect.adjusted(1, GROUP_FRAME_TOP + 1, -1, -1);
        case SC_GroupBoxLabel:
            // For a 40-pixel title in a box at x = 0, this rectangle starts at 11 and is 46 wide.
            // Drawing widens it to 8..60 for the gap in the line and narrows it to 14..54 for the
            // text.
            return {rect.left() + GROUP_TITLE_LEFT + GROUP_TITLE_PAD, rect.top(),
                    option->fontMetrics.horizontalAdvance(box->text) + 2 * GROUP_TITLE_PAD,
                    option->fontMetrics.height()};
        default:
            return QProxyStyle::subControlRect(control, option, part, widget);
    }
}

void CompactGroupBoxStyle::drawComplexControl(ComplexControl control,
                                              const QStyleOptionComplex* option, QPainter* painter,
                                              const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    painter->save();
    // The line stops either side of the title.
    painter->setClipRegion(
        QRegion(option->rect) -
        (box->text.isEmpty() ? QRect() : label.adjusted(-GROUP_TITLE_PAD, 0, GROUP_TITLE_PAD, 0)));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(0xc0, 0xc0, 0xc0), 1));
    painter->setBrush(Qt::NoBrush);
    // Half a pixel inwards puts the 1-pixel pen on pixel centres, so the straight edges stay sharp
    // under antialiasing.
    const QRectF frame = QRectF(subControlRect(control, option, SC_GroupBoxFrame, widget))
                             .adjusted(0.5, 0.5, -0.5, -0.5);
    painter->drawRoundedRect(frame, 2, 2);
    // Lifts the clip before the title is drawn; with it still set, the text would fall in the
    // excluded area and vanish.
    painter->restore();
    if (!box->text.isEmpty()) {
        proxy()->drawItemText(painter, label.adjusted(GROUP_TITLE_PAD, 0, -GROUP_TITLE_PAD, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                              option->palette, (option->state & State_Enabled) != 0, box->text,
                              QPalette::WindowText);
    }
}

QSize CompactGroupBoxStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                             const QSize& size, const QWidget* widget) const {
    if (type != CT_GroupBox) {
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    // The reverse of SC_GroupBoxContents: 1 + 1 across and 8 + 1 down. Change both together, or
    // contents get clipped.
    return size + QSize(2, GROUP_FRAME_TOP + 2);
}

// One style serves all callers, since QWidget::setStyle takes no ownership. The application object
// deletes it, which clears the QPointer, so a later application gets a new one.
CompactGroupBoxStyle* compact_group_box_style() {
    static QPointer<CompactGroupBoxStyle> style;
    if (style.isNull()) {
        style = new CompactGroupBoxStyle();
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

QIcon info_icon() {
    QIcon icon;
    for (const int side : {16, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x19, 0x76, 0xd2));
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
        painter.setBrush(Qt::white);
        // The shapes are laid out on a 16-unit grid; at side 48 a unit is 3 pixels, so the dot is
        // 6 wide at (21, 9).
        const double unit = side / 16.0;
        painter.drawEllipse(QRectF(7.0 * unit, 3.0 * unit, 2.0 * unit, 2.0 * unit));
        painter.drawRoundedRect(QRectF(7.0 * unit, 6.5 * unit, 2.0 * unit, 6.5 * unit), unit * 0.4,
                                unit * 0.4);
        // The painter must release the pixmap before the icon copies it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace varnelo
