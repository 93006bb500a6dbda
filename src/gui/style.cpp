#include "gui/style.h"

#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace varnelo {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QFont make_font(const char* family, int points, bool bold) {
    const QString name = QString::fromLatin1(family);
    QFont font(name, points);
    font.setBold(bold);
    font.setStyleHint(name == QLatin1String("Consolas") ? QFont::Monospace : QFont::SansSerif);
    return font;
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
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background-color: %1; border: none; "
                       "padding: %3px %4px; }"
                       "QPushButton:pressed { background-color: %2; }"
                       "QPushButton:disabled { color: #dddddd; }")
            .arg(background, QColor(background).darker(120).name())
            .arg(look.padding_y)
            .arg(look.padding_x));
    button->setCursor(Qt::PointingHandCursor);
    return button;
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
        const double unit = side / 16.0;
        painter.drawEllipse(QRectF(7.0 * unit, 3.0 * unit, 2.0 * unit, 2.0 * unit));
        painter.drawRoundedRect(QRectF(7.0 * unit, 6.5 * unit, 2.0 * unit, 6.5 * unit), unit * 0.4,
                                unit * 0.4);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace varnelo
