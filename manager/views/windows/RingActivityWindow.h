// ActiveRingProps: the traffic of one ring, refreshed every second.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

#include "foundations/Clock.h"
#include "views/RingActivity.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace korvane {

class RingActivityWindow final : public QWidget {
    Q_OBJECT
  public:
    // Designed size, in twips.
    static constexpr int kWidthTwips = 11988;
    static constexpr int kHeightTwips = 4020;
    // Rows of the grid shown at the window's first size.
    static constexpr int kShownRows = 12;

    RingActivityWindow(const NameTables& names, const Clock& clock, QWidget* parent = nullptr);

    // Binds the window to a ring's tallies (nullptr releases them).
    void SetModule(RingProps* ring);
    RingActivity& Model() { return m_model; }

    // "Return".
    std::function<void()> onOk;

    QTableWidget* Grid() const { return m_grid; }
    QLabel* BytesLabel() const { return m_bytes; }
    QLabel* SizeLabel() const { return m_size; }
    QLabel* TimeLabel() const { return m_time; }
    QCheckBox* LogMinuteSummary() const { return m_log; }
    QPushButton* ClearButton() const { return m_clear; }
    QPushButton* ReturnButton() const { return m_return; }
    // One tick of the one-second timer.
    void Tick();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void LayOut();
    void Fill();
    int ScrollBarExtent() const;
    // What the font needs for each column's heading and cells.
    std::array<int, 9> NeededWidths() const;
    // The columns' widths in a window this wide.
    static std::array<int, 9> ColumnWidths(int windowWidth, const std::array<int, 9>& needed);

    const Clock& m_clock;
    RingActivity m_model;
    QTimer m_timer;
    QLabel* m_size;
    QLabel* m_bytes;
    QLabel* m_time;
    QCheckBox* m_log;
    QPushButton* m_clear;
    QPushButton* m_return;
    QTableWidget* m_grid;
};

}  // namespace korvane
