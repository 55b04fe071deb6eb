// EwShowMenu: the small window with the one button "Show Korvane". A click
// brings the main window back; its colour tells whether every module that
// should run is running (green), or flashes yellow and red.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class QPushButton;
class QSystemTrayIcon;

namespace korvane {

// The colours of the 16-colour palette that the button takes.
QColor PaletteColour(int index);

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

  signals:
    void ShowMenu();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QPushButton* m_button;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer m_flash;
    bool m_toggle = false;
    int m_colour = 0;
};

}  // namespace korvane
