#include "views/windows/RingActivityWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "views/windows/Twips.h"

namespace korvane {

RingActivityWindow::RingActivityWindow(const NameTables& names, const Clock& clock, QWidget* parent)
    : QWidget(parent, kNoControlBox), m_clock(clock), m_model(names) {
    setObjectName("ActiveRingProps");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_size = new QLabel;
    m_size->setObjectName("lblSize");
    m_bytes = new QLabel(QString::fromStdString(m_model.BytesLabel()));
    m_bytes->setObjectName("lblBytesThisMinute");
    m_time = new QLabel;
    m_time->setObjectName("lblTime");
    m_log = new QCheckBox("Log minute ring totals");
    m_log->setObjectName("chkLogMinuteSummary");
    top->addWidget(m_size);
    top->addWidget(m_bytes);
    top->addWidget(m_time);
    top->addStretch();
    top->addWidget(m_log);
    layout->addLayout(top);

    m_grid = new QTableWidget(0, 9);
    m_grid->setObjectName("grdGrid");
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->setWordWrap(false);
    m_grid->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList headers;
    for (const char* header : RingActivity::kHeaders) {
        headers << header;
    }
    m_grid->setHorizontalHeaderLabels(headers);
    layout->addWidget(m_grid, 1);

    auto* buttons = new QHBoxLayout;
    m_clear = new QPushButton("Clear Buffer");
    m_clear->setObjectName("cmdClearMessages");
    m_return = new QPushButton("Return");
    m_return->setObjectName("cmdOk");
    buttons->addStretch();
    buttons->addWidget(m_clear);
    buttons->addWidget(m_return);
    layout->addLayout(buttons);

    connect(m_log, &QCheckBox::stateChanged, this,
            [this](int state) { m_model.SetLogMinuteSummary(state != Qt::Unchecked); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.ClearBuffer(); });
    connect(m_return, &QPushButton::clicked, this, [this] {
        if (onOk) {
            onOk();
        }
    });
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &RingActivityWindow::Tick);
    // The designed width; high enough for kShownRows rows of the grid.
    m_grid->setMinimumHeight(m_grid->horizontalHeader()->sizeHint().height() +
                             kShownRows * m_grid->verticalHeader()->defaultSectionSize() +
                             2 * m_grid->frameWidth() + ScrollBarExtent());
    layout->activate();
    resize(TwipsToPixels(kWidthTwips),
           std::max(TwipsToPixels(kHeightTwips), minimumSizeHint().height()));
    m_grid->setMinimumHeight(0);
    LayOut();
}

int RingActivityWindow::ScrollBarExtent() const {
    return m_grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_grid);
}

void RingActivityWindow::SetModule(RingProps* ring) {
    m_model.SetModule(ring);
    // Releasing the ring stops the ticks but leaves the last texts and rows on screen until
    // another ring is bound.
    if (ring == nullptr) {
        m_timer.stop();
        return;
    }
    setWindowTitle(QString::fromStdString(m_model.Caption()));
    m_size->setText(QString::fromStdString(m_model.SizeLabel()));
    // Without the block, setChecked would fire stateChanged and write the value just read from the
    // model back into it.
    m_log->blockSignals(true);
    m_log->setChecked(m_model.LogMinuteSummary());
    m_log->blockSignals(false);
    Fill();
    m_timer.start();
}

void RingActivityWindow::Tick() {
    // The grid is costly to refill, so that waits for a true result; the two labels below are
    // renewed at every tick.
    if (m_model.Tick(m_clock.Now())) {
        Fill();
    }
    m_bytes->setText(QString::fromStdString(m_model.BytesLabel()));
    m_time->setText(QString::fromStdString(m_model.TimeLabel()));
}

void RingActivityWindow::Fill() {
    // Redrawing is held while the grid fills.
    m_grid->setUpdatesEnabled(false);
    const auto& rows = m_model.Rows();
    if (m_grid->rowCount() != static_cast<int>(rows.size())) {
        m_grid->setRowCount(static_cast<int>(rows.size()));
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 9; ++c) {
            auto* item = m_grid->item(static_cast<int>(r), c);
            if (item == nullptr) {
                item = new QTableWidgetItem;
                if (RingActivity::Centred(c)) {
                    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
                }
                m_grid->setItem(static_cast<int>(r), c, item);
            }
            item->setText(QString::fromStdString(rows[r][static_cast<size_t>(c)]));
        }
    }
    LayOut();
    // Columns widened for their texts: the window grows to show them all,
    // beside the vertical scroll bar once the rows fill the grid. The layout
    // rule widens columns with the window, so the narrowest window that
    // holds them is looked for rather than the excess added once.
    const bool scrolls =
        m_grid->verticalHeader()->length() >
        m_grid->height() - m_grid->horizontalHeader()->height() - 2 * m_grid->frameWidth();
    const QMargins margins = layout()->contentsMargins();
    const int beside = margins.left() + margins.right() + 2 * m_grid->frameWidth() +
                       (scrolls ? ScrollBarExtent() : 0);
    const std::array<int, 9> needed = NeededWidths();
    int wanted = width();
    auto fits = [&](int windowWidth) {
        const std::array<int, 9> columns = ColumnWidths(windowWidth, needed);
        return std::accumulate(columns.begin(), columns.end(), beside) <= windowWidth;
    };
    while (!fits(wanted) && wanted < 4 * TwipsToPixels(kWidthTwips)) {
        ++wanted;
    }
    if (wanted > width()) {
        resize(wanted, height());
    }
    m_grid->setUpdatesEnabled(true);
}

std::array<int, 9> RingActivityWindow::NeededWidths() const {
    std::array<int, 9> needed{};
    const QAbstractItemView* view = m_grid;
    for (int c = 0; c < 9; ++c) {
        needed[static_cast<size_t>(c)] =
            std::max(m_grid->horizontalHeader()->sectionSizeHint(c), view->sizeHintForColumn(c));
    }
    return needed;
}

std::array<int, 9> RingActivityWindow::ColumnWidths(int windowWidth,
                                                    const std::array<int, 9>& needed) {
    // The designed width, or what the font needs for the header and the
    // cells where that is more.
    const RingGridLayout layout = LayOutRingGrid(PixelsToTwips(windowWidth));
    std::array<int, 9> widths{};
    for (size_t c = 0; c < widths.size(); ++c) {
        widths[c] = std::max(TwipsToPixels(layout.columns[c]), needed[c]);
    }
    return widths;
}

void RingActivityWindow::LayOut() {
    const std::array<int, 9> widths = ColumnWidths(width(), NeededWidths());
    for (int c = 0; c < 9; ++c) {
        m_grid->setColumnWidth(c, widths[static_cast<size_t>(c)]);
    }
}

void RingActivityWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // LayOut changes column widths and not the window's size, so calling it here does not set off
    // another resize event.
    LayOut();
}

void RingActivityWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

}  // namespace korvane
