// The main window: the manager core's view, drawn with Qt Widgets. Menus and
// buttons call the manager; the manager tells the window what to show.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/manager/ManagerView.h"
#include "desktop/ModuleTable.h"
#include "desktop/QtMessageBox.h"
#include "desktop/RestoreButton.h"
#include "views/ConfigFiles.h"
#include "views/windows/ChooseDirDialog.h"
#include "views/windows/DirPropsDialog.h"
#include "views/windows/ModulePropsWindow.h"
#include "views/windows/RingActivityWindow.h"

class QAction;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace korvane {

class Manager;

// The window's size on a screen with this free area: the size wanted, made
// smaller where the screen cannot hold it with the frame, never below the
// minimum.
QSize SizeOnScreen(QSize wanted, QSize minimum, QRect available, QMargins frame);

// The pages of the tab control, in their order.
enum class Page {
    ActiveModules,
    ActiveRings,
    WatchedDirectories,
    Stations,
    RingIds,
    InstIds,
    ModuleIds,
    MessageIds,
    Environment,
    EwNtCmd,
};

class MainWindow final : public QMainWindow, public ManagerView {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Menus and buttons act on this manager from now on.
    void Bind(Manager& manager);

    // ManagerView.
    void RemoveCloseCommands() override;
    void SetCaption(const std::string& caption) override;
    void Show() override;
    void SetEnabled(bool enabled) override;
    void AddListRow(ViewList list, const std::string& row) override;
    void AddModuleRow(const ModuleListRow& row) override;
    void SetListRow(ViewList list, size_t row, const std::string& text) override;
    void SetMenuItem(ViewMenu item, const std::string& caption, bool checked) override;
    void ShowPage(ViewPage page) override;
    void AddDisplayLine(const std::string& line) override;
    void AddEventLine(const std::string& line) override { AddDisplayLine(line); }
    void ShowRestoreButton() override;
    void SetRestoreButton(bool flash, int colour) override;
    void SetModulesDown(const std::vector<std::string>& modules) override;
    void SetModulesNotUp(const std::vector<std::string>& modules) override;
    int SelectedModuleRow() const override;
    void SetCleaningText(const std::string& text) override;
    void SetWatchList(const std::vector<std::string>& rows) override;
    void SetBusy(bool busy) override;
    void ReleaseViews() override;
    // Called by ReleaseViews for the windows the program keeps beside this
    // one (the ring control's dialogs, the server's settings window).
    std::function<void()> onReleaseViews;

    QTabWidget* Tabs() const { return m_tabs; }
    QWidget* PageWidget(Page page) const;
    // Null for the module list, which is a table (ModuleTable).
    QListWidget* List(ViewList list) const;
    QListWidget* WatchList() const { return m_watchList; }
    ModuleTableView* ModuleTable() const { return m_moduleTable; }
    ModuleTableModel* ModuleModel() const { return m_moduleModel; }
    // The count of modules in each state above the table; a click brings
    // the modules that are not up to the top.
    QPushButton* ModuleSummaryButton() const { return m_summary; }
    // Every module's state in its row and the summary, anew (once a second).
    void RefreshModuleStates();
    // Sorts the table by state, the worst first, and shows its top.
    void ShowWorstModulesFirst();
    // Null for TimeDate, which is a label (TimeDateText).
    QAction* MenuAction(ViewMenu item) const;
    // The clock's caption on the menu bar.
    QString TimeDateText() const;
    QPlainTextEdit* TextBox() const { return m_text; }
    RestoreButton& Restore() { return m_restore; }
    // Restores the window from minimised and shows it (the restore button).
    void ShowNormalAndActivate();

    // The watched directories' dialogs, for the manager's watch hooks.
    ChooseDirDialog& Chooser() { return *m_chooser; }
    DirPropsDialog& DirectoryProperties() { return *m_dirProps; }
    // The views, made when the window is bound to a manager.
    RingActivityWindow* RingView() const { return m_ringView.get(); }
    ModulePropsWindow* ModuleView() const { return m_moduleView.get(); }
    QPushButton* Button(const std::string& name) const { return m_buttons.at(name); }
    // How editors and the help page's browser are started (tests give a
    // stand-in; none: the program's own).
    void SetProgramStarter(ProgramStarter starter) { m_starter = std::move(starter); }
    // The editors' files (made when the window is bound to a manager).
    ConfigFiles* Files() const { return m_files.get(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void UpdateRestoreTip();
    QWidget* AddPage(Page page, const char* title, QListWidget* list,
                     const std::vector<QPushButton*>& buttons, QWidget* extra = nullptr,
                     const std::string& header = {});
    // A list's column headers, in its font.
    QLabel* HeaderLabel(const std::string& text, QListWidget* list);
    QPushButton* MakeButton(const char* name, const char* caption);
    QListWidget* MakeList(const char* name);
    void BuildMenus();
    void BindViews(Manager& manager);
    // Shows a view modeless with this window disabled until its Return.
    void ShowView(QWidget& view);
    void ViewClosed(QWidget& view);
    void EditFile(const std::string& directory, const std::string& fileName);
    void ViewLogFile();
    void OpenHelp();
    // Starts a program: an opener (xdg-open) as a child whose failure is
    // said in the text box once it ends, any other detached.
    bool Start(const std::vector<std::string>& argv, std::string& why, int& processId);
    int SelectedWatchLine() const;
    enum class Logged { No, Yes };
    // A line of the window's own in the text box, stamped as the manager's
    // lines are; and in the log too when logged.
    void Tell(const std::string& text, Logged logged = Logged::No);
    // Keeps the restore button's place in the settings file.
    void SaveRestorePlace(QPoint place);

    Manager* m_manager = nullptr;
    QTabWidget* m_tabs;
    QPlainTextEdit* m_text;
    QLabel* m_cleaning;
    QLabel* m_timeDate;
    QListWidget* m_watchList;
    // The module table: the manager's order in the model, the view's order
    // through the sort.
    ModuleTableModel* m_moduleModel;
    ModuleSortModel* m_moduleSort;
    ModuleTableView* m_moduleTable;
    QPushButton* m_summary;
    QTimer m_stateTimer;
    // What the restore button's tool tip names.
    std::vector<std::string> m_modulesDown;
    std::vector<std::string> m_modulesNotUp;
    std::map<ViewList, QListWidget*> m_lists;
    std::map<ViewMenu, QAction*> m_menus;
    std::map<Page, QWidget*> m_pages;
    std::map<std::string, QPushButton*> m_buttons;
    std::map<std::string, QAction*> m_actions;
    RestoreButton m_restore;
    bool m_placeNotSaved = false;
    bool m_busy = false;
    QtMessageBox m_dialogBox;
    std::unique_ptr<ChooseDirDialog> m_chooser;
    std::unique_ptr<DirPropsDialog> m_dirProps;
    std::unique_ptr<RingActivityWindow> m_ringView;
    std::unique_ptr<ModulePropsWindow> m_moduleView;
    ProgramStarter m_starter;
    // The editors started, kept so that a second press finds their windows.
    std::unique_ptr<ConfigFiles> m_files;
    // "View log file": the copy of today's log opened two seconds later.
    QTimer m_logView;
    std::string m_logViewName;
};

}  // namespace korvane
