// What a window shows, read through its accessibility tree as a screen
// reader would: every visible text with its place on the screen. With
// KORVANE_SHOWN_TEXTS naming a file, the desktop program writes them there
// twice a second, so that a test of the running program reads what is shown
// beside what without reaching into its code.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <vector>

class QWidget;

namespace korvane {

struct ShownText {
    QString role;  // the accessible role's name: "Cell", "Button", "ColumnHeader"...
    QRect rect;    // on the screen
    QString text;
};

// The visible texts of a window and everything in it, in the tree's order.
std::vector<ShownText> ShownTexts(QWidget* window);

// Writes ShownTexts of a window to a file twice a second, each time anew:
// the first line a count of the writes, then one line per text, its role,
// x, y, width, height and text separated by tabs.
class ShownTextsWriter final : public QObject {
  public:
    ShownTextsWriter(QWidget& window, QString path);

  private:
    void Write();

    QWidget& m_window;
    QString m_path;
    QTimer m_timer;
    qint64 m_writes = 0;
};

}  // namespace korvane
