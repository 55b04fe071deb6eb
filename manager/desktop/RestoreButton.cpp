#include "desktop/RestoreButton.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <algorithm>

#include "core/manager/ManagerView.h"

namespace korvane {

namespace {

// 1104 x 828 twips at 15 twips a pixel.
constexpr int kWidth = 74;
constexpr int kHeight = 55;
// The gap between the button's frame and the edges of the screen's corner.
constexpr int kCornerGap = 4;

}  // namespace

QPoint RestoreButtonPlace(QSize frame, std::optional<QPoint> remembered,
                          const QList<QRect>& screens) {
    if (screens.isEmpty()) {
        return remembered.value_or(QPoint(0, 0));
    }
    if (remembered) {
        const QRect at(*remembered, frame);
        const QRect* best = nullptr;
        long long bestArea = 0;
        for (const QRect& screen : screens) {
            if (screen.contains(at)) {
                return *remembered;
            }
            const QRect common = screen.intersected(at);
            const long long area = static_cast<long long>(common.width()) * common.height();
            if (area > bestArea) {
                best = &screen;
                bestArea = area;
            }
        }
        if (best != nullptr) {
            // Pushed in from the edges it sticks out of (its top left kept
            // on the screen when it is larger than the screen).
            const int x = std::min(at.x(), best->right() + 1 - frame.width());
            const int y = std::min(at.y(), best->bottom() + 1 - frame.height());
            return {std::max(x, best->left()), std::max(y, best->top())};
        }
    }
    const QRect& primary = screens.front();
    return {std::max(primary.left(), primary.right() + 1 - kCornerGap - frame.width()),
            std::max(primary.top(), primary.bottom() + 1 - kCornerGap - frame.height())};
}

QColor PaletteColour(int index) {
    switch (index) {
        case kLightGreen:
            return QColor(0x00, 0xFF, 0x00);
        case kLightRed:
            return QColor(0xFF, 0x00, 0x00);
        case kLightYellow:
            return QColor(0xFF, 0xFF, 0x00);
        default:
            return QColor(0xC0, 0xC0, 0xC0);
    }
}

RestoreButton::RestoreButton(QWidget* parent)
    // A window of its own with a task-bar entry, so that it comes back when
    // minimised; no close button. Not kept on top: the program's dialogs and
    // views go above it as above any window beneath them.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint) {
    setObjectName("EwShowMenu");
    setWindowTitle(" ");
    m_button = new QPushButton("Show Korvane", this);
    m_button->setObjectName("Command1");
    QFont font = m_button->font();
    font.setPointSizeF(7.8);
    font.setBold(true);
    m_button->setFont(font);
    // Wider than designed when this system's font needs it for the caption.
    const int textWidth = QFontMetrics(font).horizontalAdvance(m_button->text()) + 12;
    setFixedSize(std::max(kWidth, textWidth), kHeight);
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &RestoreButton::ShowMenu);

    // Where the desktop has a tray: an icon there too, in the button's colour.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setToolTip("Show Korvane");
        connect(m_tray, &QSystemTrayIcon::activated, this, &RestoreButton::ShowMenu);
    }
    m_flash.setInterval(500);
    connect(&m_flash, &QTimer::timeout, this, &RestoreButton::FlashTick);
    m_settle.setSingleShot(true);
    m_settle.setInterval(500);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (pos() != m_place) {
            m_place = pos();
            emit Moved(m_place);
        }
    });
}

QSize RestoreButton::FrameSize() const {
    if (isVisible() && frameGeometry().size() != size()) {
        return frameGeometry().size();
    }
    return size().grownBy(kWindowFrameAllowance);
}

void RestoreButton::Place(std::optional<QPoint> remembered) {
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens << primary->availableGeometry();
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            screens << screen->availableGeometry();
        }
    }
    m_place = RestoreButtonPlace(FrameSize(), remembered, screens);
    move(m_place);
}

void RestoreButton::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Only a move of the window on the screen, where Place did not put it.
    if (isVisible() && pos() != m_place) {
        m_settle.start();
    }
}

void RestoreButton::SetFlash(bool flash) {
    if (flash) {
        if (!m_flash.isActive()) {
            m_flash.start();
        }
    } else {
        m_flash.stop();
    }
}

void RestoreButton::SetButtonColor(int paletteIndex) {
    m_colour = paletteIndex;
    const QColor colour = PaletteColour(paletteIndex);
    m_button->setStyleSheet(
        QString("QPushButton { background-color: %1; color: black; border: 1px solid gray; }")
            .arg(colour.name()));
    // The task-bar entry and the tray icon carry the colour.
    QPixmap square(16, 16);
    square.fill(colour);
    const QIcon icon(square);
    setWindowIcon(icon);
    if (m_tray != nullptr) {
        m_tray->setIcon(icon);
        m_tray->show();
    }
}

void RestoreButton::FlashTick() {
    if (m_toggle) {
        m_toggle = false;
        SetButtonColor(kLightRed);
    } else {
        SetButtonColor(kLightYellow);
        m_toggle = true;
    }
}

void RestoreButton::closeEvent(QCloseEvent* event) {
    event->ignore();
}

}  // namespace korvane
