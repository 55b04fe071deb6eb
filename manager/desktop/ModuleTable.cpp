/*
 * Keeps two lists joined only by row number: programs with their input files, appended one at a
 * time, and module states, replaced as a whole. The model turns them into text, colours and sort
 * values by role; the state delegate reads the colour role and the sorting proxy the sort role, so
 * neither handles a ModuleState. The states may be fewer than the rows, so a row is checked
 * against them before its state is read. The free functions count and rank the same states for a
 * one-line summary and its colour.
 */
#include "desktop/ModuleTable.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <array>
#include <limits>

#include "desktop/RestoreButton.h"

namespace korvane {

namespace {

// The order of the counts in the summary: up first.
constexpr std::array kSummaryOrder = {
    ModuleCondition::Up,           ModuleCondition::Waiting,          ModuleCondition::Silent,
    ModuleCondition::Down,         ModuleCondition::RestartRequested, ModuleCondition::NotBack,
    ModuleCondition::Unsupervised,
};

QString Local(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Paints a state cell in its colour whether or not its row is selected; the
// row's other cells show the selection.
class StateDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The selection highlight would cover the cell's background, so the flag goes where there
        // is a colour; a state with colour 0 is highlighted like the rest of its row.
        if (index.data(ModuleTableModel::kColourRole).toInt() != 0) {
            option->state &= ~QStyle::State_Selected;
        }
    }
};

}  // namespace

int Severity(ModuleCondition condition) {
    switch (condition) {
        case ModuleCondition::NotBack:
            return 0;
        case ModuleCondition::Down:
            return 1;
        case ModuleCondition::RestartRequested:
            return 2;
        case ModuleCondition::Silent:
            return 3;
        case ModuleCondition::Waiting:
            return 4;
        case ModuleCondition::Unsupervised:
            return 5;
        // With no default label, a compiler can warn when a new condition has no rank.
        case ModuleCondition::Up:
            break;
    }
    return 6;
}

std::string ModuleSummary(const std::vector<ModuleState>& states) {
    std::string summary;
    for (ModuleCondition condition : kSummaryOrder) {
        size_t count = 0;
        for (const ModuleState& state : states) {
            count += state.condition == condition;
        }
        // Up is written even at zero: two Silent modules and one Down give the counts 0, 2 and 1,
        // in that order. A condition missing from kSummaryOrder would not be counted.
        if (count > 0 || (condition == ModuleCondition::Up && !states.empty())) {
            summary += (summary.empty() ? "" : ", ") + std::to_string(count) + " " +
                       ConditionName(condition);
        }
    }
    return summary;
}

int SummaryColour(const std::vector<ModuleState>& states) {
    const ModuleState* worst = nullptr;
    for (const ModuleState& state : states) {
        // Colourless states are passed over whatever their rank. A smaller Severity is worse: of
        // Silent (3) and Down (1), both coloured, Down wins. The strict comparison keeps the first
        // of equals.
        if (state.Colour() != 0 &&
            (worst == nullptr || Severity(state.condition) < Severity(worst->condition))) {
            worst = &state;
        }
    }
    return worst == nullptr ? 0 : worst->Colour();
}

void ModuleTableModel::AddModule(const std::string& program, const std::string& inputFile) {
    const int row = static_cast<int>(m_rows.size());
    // The append must lie between the begin and end calls, or attached views and proxies lose
    // track of the rows.
    beginInsertRows({}, row, row);
    m_rows.push_back({Local(program), Local(inputFile)});
    endInsertRows();
}

void ModuleTableModel::SetStates(std::vector<ModuleState> states) {
    m_states = std::move(states);
    // With no rows there is no valid index to announce, but the states are kept for rows added
    // later. The signal names no roles, so listeners take text, colour and sort value as changed.
    if (!m_rows.empty()) {
        emit dataChanged(index(0, kStateColumn),
                         index(static_cast<int>(m_rows.size()) - 1, kRestartsColumn));
    }
}

int ModuleTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ModuleTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kModuleColumns;
}

QString ModuleTableModel::Text(int row, int column) const {
    const Row& r = m_rows[static_cast<size_t>(row)];
    if (column == kProgramColumn) {
        return r.program;
    }
    if (column == kInputFileColumn) {
        return r.inputFile;
    }
    if (static_cast<size_t>(row) >= m_states.size()) {
        return {};
    }
    const ModuleState& state = m_states[static_cast<size_t>(row)];
    switch (column) {
        case kStateColumn:
            return Local(state.Text());
        case kHeartbeatColumn:
            if (state.heartbeatAge) {
                return QString::number(*state.heartbeatAge) + " s ago";
            }
            // A Waiting module without a heartbeat is left blank; in another condition its absence
            // is spelled out.
            return state.condition == ModuleCondition::Waiting ? QString() : QString("none yet");
        default:
            return QString::number(state.restarts);
    }
}

QVariant ModuleTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const int row = index.row();
    const int column = index.column();
    const ModuleState* state =
        static_cast<size_t>(row) < m_states.size() ? &m_states[static_cast<size_t>(row)] : nullptr;
    // Colour is 0 outside the state column, so the colour, background and foreground roles need no
    // column check of their own.
    const int colour = state != nullptr && column == kStateColumn ? state->Colour() : 0;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return Text(row, column);
        case kColourRole:
            return colour;
        case Qt::BackgroundRole:
            // An invalid QVariant leaves the cell to the view, which keeps the alternating row
            // colours.
            return colour != 0 ? QVariant(PaletteColour(colour)) : QVariant();
        case Qt::ForegroundRole:
            return colour != 0 ? QVariant(QColor(Qt::black)) : QVariant();
        case Qt::TextAlignmentRole:
            return column >= kHeartbeatColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                              : QVariant();
        // Numbers sort as numbers: as text, "10 s ago" would come before "9 s ago".
        case kSortRole:
            if (column <= kInputFileColumn) {
                return Text(row, column);
            }
            if (state == nullptr) {
                // The largest value puts a row without a state at the end of an ascending sort.
                return std::numeric_limits<qlonglong>::max();
            }
            if (column == kStateColumn) {
                return static_cast<qlonglong>(Severity(state->condition));
            }
            if (column == kHeartbeatColumn) {
                return static_cast<qlonglong>(
                    state->heartbeatAge.value_or(std::numeric_limits<qlonglong>::max()));
            }
            return static_cast<qlonglong>(state->restarts);
        default:
            return {};
    }
}

QVariant ModuleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) {
        return {};
    }
    // Indexed by column number, so the texts must stay in the order of ModuleColumn.
    static const char* const kHeaders[kModuleColumns] = {"Program", "Input file", "State",
                                                         "Last heartbeat", "Restarts"};
    return section >= 0 && section < kModuleColumns ? QString(kHeaders[section]) : QVariant();
}

bool ModuleSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(ModuleTableModel::kSortRole);
    const QVariant b = right.data(ModuleTableModel::kSortRole);
    const QPartialOrdering order = QVariant::compare(a, b);
    if (order == QPartialOrdering::Less || order == QPartialOrdering::Greater) {
        return order == QPartialOrdering::Less;
    }
    // Both indexes belong to the source model, so row() is the manager's position. In an ascending
    // sort, two Up modules in rows 4 and 9 come out with row 4 first.
    return left.row() < right.row();
}

ModuleTableView::ModuleTableView(QWidget* parent) : QTableView(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setShowGrid(false);
    setAlternatingRowColors(true);
    // The view does not take ownership of a delegate; the parent given here deletes it.
    setItemDelegateForColumn(kStateColumn, new StateDelegate(this));
    verticalHeader()->hide();
    const QFontMetrics metrics(font());
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    QHeaderView* header = horizontalHeader();
    header->setHighlightSections(false);
    header->setSortIndicatorClearable(true);  // a third click: the manager's order again
    // Section -1 means no sort column. It is set before sorting is enabled, because enabling sorts
    // at once by the section the header then holds.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    setTextElideMode(Qt::ElideMiddle);
}

void ModuleTableView::setModel(QAbstractItemModel* model) {
    // The base call comes first: the header has sections to size only once a model with these
    // columns is attached.
    QTableView::setModel(model);
    // Within about a thousand pixels: the program and the input file cut
    // short (the whole in a tool tip), the state taking what is left, the
    // heartbeat and the restart count whole.
    QHeaderView* header = horizontalHeader();
    // Widths are counted in digits, so they follow the font: at 8 pixels a digit the heartbeat
    // column is 120 pixels.
    const int digit = QFontMetrics(font()).horizontalAdvance('0');
    header->setMinimumSectionSize(4 * digit);
    header->resizeSection(kProgramColumn, 20 * digit);
    header->resizeSection(kInputFileColumn, 22 * digit);
    header->resizeSection(kStateColumn, 30 * digit);
    header->resizeSection(kHeartbeatColumn, 15 * digit);
    header->resizeSection(kRestartsColumn, 9 * digit);
    header->setSectionResizeMode(kStateColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(kHeartbeatColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(kRestartsColumn, QHeaderView::Fixed);
}

QModelIndex ModuleTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // The base class would stay in the row and go to its first or last column. Here the column
    // stays: End in column 2 of a 5-row table gives row 4, column 2. Rows are those of the view's
    // own model, so a sorted view goes by the order shown.
    if ((action == MoveHome || action == MoveEnd) && model() != nullptr &&
        model()->rowCount() > 0) {
        const int row = action == MoveHome ? 0 : model()->rowCount() - 1;
        return model()->index(row, currentIndex().isValid() ? currentIndex().column() : 0);
    }
    return QTableView::moveCursor(action, modifiers);
}

}  // namespace korvane
