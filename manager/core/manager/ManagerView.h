// What the main window shows, as calls: the manager core knows no widgets.
// The desktop program draws them; the headless program logs what an
// operator would want to know; tests record them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "foundations/qzMessageLogger.h"

namespace korvane {

enum class ViewList {
    Environment,
    RingIds,
    InstallationIds,
    ModuleIds,
    MessageIds,
    ActiveModules,
    ActiveRings,
    Stations,
};

// The column headings of a list, laid out as the manager lays out its rows.
std::string ListHeader(ViewList list);

// One row of the module list: a module's program and input file.
struct ModuleListRow {
    std::string program;
    std::string inputFile;
};

// The module list's row as one line: the program padded to its column, then the input file.
std::string ModuleRowText(const ModuleListRow& row);

enum class ViewMenu {
    EmailRecipient,
    PriorityEmailRecipient,
    MonitorHeartbeats,
    TimeDate,
};

enum class ViewPage { ActiveModules };

// Colours of the 16-colour palette the restore button and the module states use.
constexpr int kLightGrey = 7;
constexpr int kLightGreen = 10;
constexpr int kLightRed = 12;
constexpr int kLightYellow = 14;

class ManagerView {
  public:
    virtual ~ManagerView() = default;

    // The window has no close command; only the program's end closes it.
    virtual void RemoveCloseCommands() = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void Show() = 0;
    // A disabled window takes no input (while a dialog or view is open).
    virtual void SetEnabled(bool enabled) = 0;
    virtual void AddListRow(ViewList list, const std::string& row) = 0;
    // A module appended to the module list; a view of plain lists shows its row text.
    virtual void AddModuleRow(const ModuleListRow& row) {
        AddListRow(ViewList::ActiveModules, ModuleRowText(row));
    }
    // Row `row` (from 0) of a list, told anew; a view without lists drops it.
    virtual void SetListRow(ViewList, size_t, const std::string&) {}
    virtual void SetMenuItem(ViewMenu item, const std::string& caption, bool checked) = 0;
    virtual void ShowPage(ViewPage page) = 0;
    // A line added to the main text box.
    virtual void AddDisplayLine(const std::string& line) = 0;
    virtual void ShowRestoreButton() = 0;
    virtual void SetRestoreButton(bool flash, int colour) = 0;
    // The modules behind the module-down indicator ("program input-file"),
    // told with every check of it; empty when none is down.
    virtual void SetModulesDown(const std::vector<std::string>& modules) = 0;
    // The modules that should always run and do, but are not up (silent, or down by their
    // silence): "program input-file (state)", told with every check of the indicator beside
    // SetModulesDown; empty when there are none.
    virtual void SetModulesNotUp(const std::vector<std::string>&) {}
    // The selected row of the module list, -1 when none.
    virtual int SelectedModuleRow() const = 0;
    // The watched-directory page: the cleaning label, the list, the pointer.
    virtual void SetCleaningText(const std::string& text) = 0;
    virtual void SetWatchList(const std::vector<std::string>& rows) = 0;
    virtual void SetBusy(bool busy) = 0;
    // A line of what happened (restarts, comebacks, cleanings, failed
    // saves) for the window's text box, newest first. Each is logged by the
    // manager already, so a view without a text box drops it.
    virtual void AddEventLine(const std::string&) {}
    // Closes every secondary window (views and dialogs) before the records
    // they show are freed; the program's end calls it first.
    virtual void ReleaseViews() {}
};

// Keeps everything it was told, for tests.
class RecordingView final : public ManagerView {
  public:
    void RemoveCloseCommands() override { closeCommandsRemoved = true; }
    void SetCaption(const std::string& text) override { caption = text; }
    void Show() override { shown = true; }
    void SetEnabled(bool flag) override {
        enabled = flag;
        enabledChanges.push_back(flag);
    }
    void AddListRow(ViewList list, const std::string& row) override { lists[list].push_back(row); }
    void SetListRow(ViewList list, size_t row, const std::string& text) override {
        std::vector<std::string>& rows = lists[list];
        if (row < rows.size()) {
            rows[row] = text;
        }
    }
    void SetMenuItem(ViewMenu item, const std::string& text, bool checked) override {
        menus[item] = {text, checked};
    }
    void ShowPage(ViewPage page) override { pages.push_back(page); }
    void AddDisplayLine(const std::string& line) override { display.push_back(line); }
    void ShowRestoreButton() override { restoreButtonShown = true; }
    void SetRestoreButton(bool flash, int colour) override {
        restoreFlash = flash;
        restoreColour = colour;
    }
    void SetModulesDown(const std::vector<std::string>& modules) override { modulesDown = modules; }
    void SetModulesNotUp(const std::vector<std::string>& modules) override {
        modulesNotUp = modules;
    }
    int SelectedModuleRow() const override { return selectedRow; }
    void SetCleaningText(const std::string& text) override { cleaningTexts.push_back(text); }
    void SetWatchList(const std::vector<std::string>& rows) override { watchList = rows; }
    void SetBusy(bool flag) override { busy = flag; }
    void AddEventLine(const std::string& line) override { events.push_back(line); }

    struct Menu {
        std::string caption;
        bool checked = false;
    };

    bool closeCommandsRemoved = false;
    std::string caption;
    bool shown = false;
    bool enabled = true;
    std::vector<bool> enabledChanges;
    std::map<ViewList, std::vector<std::string>> lists;
    std::map<ViewMenu, Menu> menus;
    std::vector<ViewPage> pages;
    std::vector<std::string> display;
    bool restoreButtonShown = false;
    bool restoreFlash = false;
    int restoreColour = 0;
    std::vector<std::string> modulesDown;
    std::vector<std::string> modulesNotUp;
    int selectedRow = -1;
    std::vector<std::string> cleaningTexts;
    std::vector<std::string> watchList;
    bool busy = false;
    std::vector<std::string> events;
};

// The view of the headless program: the window's text box, every change of the modules behind the
// module-down indicator (by name, those down and those back) and the cleaning label's texts go to
// the log.
class LoggingView final : public ManagerView {
  public:
    LoggingView(qzMessageLogger& logger, std::string source)
        : m_logger(logger), m_source(std::move(source)) {}

    void RemoveCloseCommands() override {}
    void SetCaption(const std::string&) override {}  // no window headless
    void Show() override {}
    void SetEnabled(bool) override {}
    void AddListRow(ViewList, const std::string&) override {}
    void SetMenuItem(ViewMenu, const std::string&, bool) override {}
    void ShowPage(ViewPage) override {}
    void AddDisplayLine(const std::string& line) override;
    void ShowRestoreButton() override {}
    void SetRestoreButton(bool, int) override {}
    void SetModulesDown(const std::vector<std::string>& modules) override;
    int SelectedModuleRow() const override { return -1; }
    void SetCleaningText(const std::string& text) override;
    void SetWatchList(const std::vector<std::string>&) override {}
    void SetBusy(bool) override {}

  private:
    void Log(const std::string& text);

    qzMessageLogger& m_logger;
    std::string m_source;
    bool m_indicatorKnown = false;
    std::vector<std::string> m_down;
    std::string m_cleaningText;
};

}  // namespace korvane
