// EwShowMenu: the small window with the one button "Show Korvane". A click
// brings the main window back; its colour tells whether every module that
// should run is running (green), or flashes yellow and red.
#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <optional>

class QPushButton;
class QSystemTrayIcon;

namespace korvane {

// The colours of the 16-colour palette that the button takes.
QColor PaletteColour(int index);

// A window's frame before the window manager has told it: borders and a
// title bar of most window managers.
constexpr QMargins kWindowFrameAllowance(6, 30, 6, 6);

// Where a window of this frame size goes, given the free areas of the
// screens (the primary first): at the remembered place when its frame lies
// wholly on a screen; moved onto the screen it overlaps most when it sticks
// out; otherwise (off every screen, or nothing remembered) in the bottom
// right corner of the primary screen, a few pixels clear of its edges.
QPoint RestoreButtonPlace(QSize frame, std::optional<QPoint> remembered,
                          const QList<QRect>& screens);

class RestoreButton final : public QWidget {
    Q_OBJECT
  public:
    explicit RestoreButton(QWidget* parent = nullptr);

    // true: the flash timer runs (from the window's load on); false: it stops, the colour stays.
    void SetFlash(bool flash);
    // A colour of the 16-colour palette (10, 12, 14).
    void SetButtonColor(int paletteIndex);
    bool Flashing() const { return m_flash.isActive(); }
    int ButtonColor() const { return m_colour; }
    QPushButton* Button() const { return m_button; }
    // One tick of the flash timer.
    void FlashTick();
    // Moves the button to its place on the screens there are now (see
    // RestoreButtonPlace).
    void Place(std::optional<QPoint> remembered);

  signals:
    void ShowMenu();
    // The operator moved the button: its place (the frame's top left) once
    // it has come to rest.
    void Moved(QPoint place);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    // The frame's size: the window manager's once the window is on the
    // screen, before that an allowance for a title bar and borders.
    QSize FrameSize() const;

    QPushButton* m_button;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer m_flash;
    bool m_toggle = false;
    int m_colour = 0;
    // A move is told once the button has stayed put this long.
    QTimer m_settle;
    // Where Place put it or a move last told left it.
    QPoint m_place;
};

}  // namespace korvane
