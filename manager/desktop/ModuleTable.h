// The Active Modules page's table: one row per module, its program, input
// file, state, heartbeat age and restart count side by side, so that a state
// is never shown beside another module. The model keeps the manager's order
// (row r is the module at position r + 1); a sorted view reaches it through
// ModuleSortModel, whose mapToSource gives that row back.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTableView>
#include <optional>
#include <string>
#include <vector>

#include "core/manager/ModuleState.h"

namespace korvane {

enum ModuleColumn {
    kProgramColumn,
    kInputFileColumn,
    kStateColumn,
    kHeartbeatColumn,
    kRestartsColumn,
    kModuleColumns,
};

// The rank of a state in a sort by state: the worst (0, did not come back)
// first, up last.
int Severity(ModuleCondition condition);

// "198 up, 1 silent, 1 restart requested": how many modules are in each
// state, those up first (even none), other states without a module left
// out; "" for no modules.
std::string ModuleSummary(const std::vector<ModuleState>& states);
// The colour of the worst state among them; 0 when none has a colour.
int SummaryColour(const std::vector<ModuleState>& states);

class ModuleTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The value a column sorts by.
    static constexpr int kSortRole = Qt::UserRole + 1;
    // The state's palette colour (Qt::UserRole of the state column).
    static constexpr int kColourRole = Qt::UserRole;

    using QAbstractTableModel::QAbstractTableModel;

    void AddModule(const std::string& program, const std::string& inputFile);
    // The state of every module, in the manager's order; a row beyond them
    // shows no state.
    void SetStates(std::vector<ModuleState> states);
    const std::vector<ModuleState>& States() const { return m_states; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    QString Text(int row, int column) const;

    struct Row {
        QString program;
        QString inputFile;
    };
    std::vector<Row> m_rows;
    std::vector<ModuleState> m_states;
};

// Sorts by each column's sort value; equal values keep the manager's order.
class ModuleSortModel final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The table, keyed as the list it replaces: Home and End go to the first and
// the last module, Tab leaves for the buttons; a state cell keeps its colour
// when its row is selected.
class ModuleTableView final : public QTableView {
    Q_OBJECT
  public:
    explicit ModuleTableView(QWidget* parent = nullptr);
    // Also gives the columns their widths.
    void setModel(QAbstractItemModel* model) override;

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

}  // namespace korvane
