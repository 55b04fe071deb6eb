// The desktop windows over the manager core: a live installation in a
// private ring namespace, the manager on the fake clock, the main window as
// its view on the offscreen platform.
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "CoreFixture.h"
#include "core/ipserver/IpServer.h"
#include "desktop/IpServerSettingsWindow.h"
#include "desktop/MainWindow.h"
#include "desktop/QtMessageBox.h"
#include "desktop/RingDialogWindows.h"
#include "desktop/ShownTexts.h"

namespace korvane {
namespace {

using namespace korvane::testing;

// QCOMPARE takes two values of one type and prints a QString in full on a mismatch, so strings
// from the core pass through here before they are compared.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Reads the items from top to bottom, so a comparison with the result checks the order as well as
// the text. An empty list gives an empty vector.
std::vector<std::string> Rows(const QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i) {
        rows.push_back(list->item(i)->text().toStdString());
    }
    return rows;
}

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text of one section of a settings file, its header line included.
std::string Section(const std::string& path, const std::string& name) {
    // A missing section gives an empty string, so a search in the result then fails as if the key
    // were absent.
    const std::string all = FileText(path);
    const size_t start = all.find("[" + name + "]");
    if (start == std::string::npos) {
        return {};
    }
    // The section runs up to the line break before the next header, and end + 1 keeps that break,
    // so a search for a last key with its "\n" still matches. For "[A]\nx=1\n[B]\n" start is 0 and
    // end is 7, which gives the 8 characters "[A]\nx=1\n". The last section runs to the end of the
    // file.
    const size_t end = all.find("\n[", start);
    return all.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// A box shown through the Qt message box, answered by the test.
struct Shown {
    // Text and buttons are copied while the box is at hand, so a test can check them after the box
    // is gone.
    std::string text;
    QMessageBox::StandardButtons buttons;
};

// The manager's installation with the main window as its view.
class Desk : public CoreFixture {
  public:
    // Does all the wiring before anything is loaded, so a test can still change settings, files,
    // rings or backend windows between construction and LoadDesk.
    Desk() {
        // Stands in for the operator: every box is recorded in shown and answered at once, so no
        // test waits at a message box.
        qtBox.SetAnswerer([this](QMessageBox& box) {
            shown.push_back({box.text().toStdString(), box.standardButtons()});
            // Answers are used up from the front, one for each box. With none queued the box gets
            // OK, so a test only queues an answer when it wants something else or wants to make
            // the choice plain.
            QMessageBox::StandardButton answer =
                answers.empty() ? QMessageBox::Ok : answers.front();
            if (!answers.empty()) {
                answers.erase(answers.begin());
            }
            return answer;
        });
        // Boxes raised through the fixture now reach the Qt box and so end up in shown.
        switchedBox.target = &qtBox;
        useView = &window;
        chooser = &window.Chooser();
        properties = &window.DirectoryProperties();
        // No editor is really started. The command line is recorded first, so a failed start
        // counts in started too.
        window.SetProgramStarter(
            [this](const std::vector<std::string>& argv, std::string& why, int& pid) {
                started.push_back(argv);
                why = "no editor here";
                // The size is read after the push, so the first start gets 9001 and the next 9002.
                pid = 9000 + static_cast<int>(started.size());
                return startEditors;
            });
    }

    // The program's order: the manager ends (its records freed) and goes
    // first, the window after it.
    ~Desk() {
        // A test that never loads, such as the ones that use only the settings window, has no
        // manager to end.
        if (manager) {
            manager->EndProgram();
        }
        // The manager belongs to the base class, whose members are destroyed after those of Desk.
        // Without this reset the window would be gone while the manager still had it as its view.
        manager.reset();
    }

    // Use this in place of Load: the window's actions need the manager that Load makes. When
    // loading fails the window stays unbound and the caller's QVERIFY ends the test.
    bool LoadDesk() {
        if (!Load()) {
            return false;
        }
        window.Bind(*manager);
        return true;
    }

    // Steps one second at a time with a main timer tick after each, so a limit is crossed at its
    // exact second and not jumped over. Only the fake clock moves; real QTimers, such as the one
    // that flashes the restore button, take no notice of it.
    void Tick(int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1);
            manager->MainTimerTick();
        }
    }

    // Seconds in which the start-up program and binder.d beat and pick.d does not.
    void TickWithoutPick(int seconds) {
        for (int second = 0; second < seconds; ++second) {
            if (second % 15 == 0) {
                Beat(kModStartStop, 1);
                Beat(kModBinder, 5151);
            }
            Tick();
        }
    }

    QAction* Action(const char* name) { return window.findChild<QAction*>(name); }
    QPushButton* Button(const char* name) { return window.findChild<QPushButton*>(name); }
    ModuleTableView* Modules() { return window.ModuleTable(); }

    // Selects a row of the module table (as shown, from 0) with the mouse.
    void ClickRow(int row) {
        ModuleTableView* table = Modules();
        const QRect rect = table->visualRect(table->model()->index(row, kProgramColumn));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // A cell of the module table as shown.
    std::string Cell(int row, int column) {
        return Modules()->model()->index(row, column).data().toString().toStdString();
    }

    // The rows of the module table as shown, their cells joined by " | ".
    std::vector<std::string> TableRows() {
        std::vector<std::string> rows;
        for (int row = 0; row < Modules()->model()->rowCount(); ++row) {
            std::string text;
            for (int column = 0; column < kModuleColumns; ++column) {
                text += (column == 0 ? "" : " | ") + Cell(row, column);
            }
            rows.push_back(text);
        }
        return rows;
    }

    std::string SettingsPath() const { return params + "/qzKorvane.ini"; }

    // Declared first among these members, so it is destroyed last of them.
    MainWindow window;
    QtMessageBox qtBox;
    std::vector<Shown> shown;
    // Used from the front; a test assigns the whole list just before the click that raises the
    // box.
    std::vector<QMessageBox::StandardButton> answers;
    // The rows the core gave to a recording view, by list; filled by the demo installation test
    // for comparison with the window.
    std::map<ViewList, std::vector<std::string>> recorded;
    // One command line for each attempt to start an editor, failed attempts included.
    std::vector<std::vector<std::string>> started;
    // What the program starter returns; false plays an editor that cannot be started.
    bool startEditors = true;
};

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs before each test, so every test starts with an installation and window of its own and
    // may change files and rings freely.
    void init() { desk = std::make_unique<Desk>(); }
    // Runs after each test, also after one that stopped at a failed check, so the rings and the
    // manager are gone before the next Desk is made.
    void cleanup() { desk.reset(); }

    void captionPagesAndListsOfTheDemoInstallation();
    void menusAsTheManagerSetsThem();
    void monitorHeartbeatsToggle();
    void restartModuleButton();
    void windowButtons();
    void closeRequestsAreIgnoredAndExitEndsInOrder();
    void endingReleasesEveryOpenViewAndDialog();
    void aHangAsTheOperatorSeesIt();
    void moduleTableSortsAndKeepsTheSelectedModule();
    void restoreButtonColours();
    void activeRingsDialog();
    void activeRingsPageMarksARingThatCannotBeRead();
    void identityAndHeartbeatDialogs();
    void statusRingChooser();
    void remoteServerSettingsWindowRefusesAndSaves();
    void remoteServerSettingsWindowRestartsTheServer();
    void viewsOpenFromTheirButtonsAndDisableTheWindow();
    void watchedDirectoryButtons();
    void configurationFileButtons();
    void helpSaysWhenItCannotOpenThePage();
    void anOpenerThatOpensNothingIsSaid();
    void aMissingModuleFileWaitsForNoClick();
    void windowFitsASmallScreenAndCutsNoText();
    void restoreButtonSitsInACornerAndKeepsItsPlace();

  private:
    std::unique_ptr<Desk> desk;
};

void DesktopTest::captionPagesAndListsOfTheDemoInstallation() {
    Desk& d = *desk;
    const std::string demo = std::string(std::getenv("KV_SOURCE_DIR")) + "/demo/params";
    for (const auto& entry : std::filesystem::directory_iterator(demo)) {
        std::filesystem::copy_file(entry.path(), d.params + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    d.settings = FileText(demo + "/qzKorvane.ini");
    d.env["EW_INSTALLATION"] = "INST_DEMO";
    setenv("EW_INSTALLATION", "INST_DEMO", 1);
    for (long key : {1000L, 1005L, 1015L, 1040L}) {
        d.CreateRing(key, 64 * 1024);
    }
    // The same installation through the recording view, for the core's rows.
    {
        RecordingView recorded;
        RingControl control(d.clock);
        FakeRemoteStatusServer server;
        ProgramValues program(d.clock, d.box);
        ManagerServices services{program, control, recorded, d.windows, server, {}, {}, {}, {}};
        services.environment = [&](const std::string& name) {
            auto it = d.env.find(name);
            return it == d.env.end() ? std::string() : it->second;
        };
        d.Write("qzKorvane.ini", d.settings);
        Manager manager(std::move(services));
        QVERIFY(manager.StartProgram("qzKorvane.ini"));
        d.recorded = recorded.lists;
    }
    QVERIFY(d.LoadDesk());
    MainWindow& w = d.window;
    QCOMPARE(w.windowTitle(), QString("qzKorvane qzKorvane.ini"));
    QVERIFY(w.isVisible());
    QCOMPARE(w.Tabs()->currentWidget(), w.PageWidget(Page::ActiveModules));
    std::vector<QString> titles;
    for (int i = 0; i < w.Tabs()->count(); ++i) {
        titles.push_back(w.Tabs()->tabText(i));
    }
    QCOMPARE(titles, (std::vector<QString>{"Active Modules", "Active Rings", "Watched Directories",
                                           "SCN", "RingIds", "InstIds", "ModuleIds", "MessageIds",
                                           "Environment", "ew_linux.bash"}));

    // The module list is a table of its own: its program and input file in the row the
    // manager's list has them.
    std::vector<std::string> moduleRows;
    for (int row = 0; row < d.Modules()->model()->rowCount(); ++row) {
        moduleRows.push_back(
            ModuleRowText({d.Cell(row, kProgramColumn), d.Cell(row, kInputFileColumn)}));
    }
    QCOMPARE(moduleRows, d.recorded.at(ViewList::ActiveModules));
    QVERIFY(w.List(ViewList::ActiveModules) == nullptr);
    for (auto& [list, rows] : d.recorded) {
        if (list == ViewList::ActiveModules) {
            continue;
        }
        std::vector<std::string> expected = rows;
        if (list == ViewList::Stations) {  // that list sorts itself
            std::sort(expected.begin(), expected.end());
        }
        QCOMPARE(Rows(w.List(list)), expected);
        QVERIFY(w.List(list)->font().fixedPitch() || QFontInfo(w.List(list)->font()).fixedPitch());
    }
    QCOMPARE(d.recorded.size(), size_t(8));
    QCOMPARE(moduleRows,
             (std::vector<std::string>{
                 "startstop                startstop_unix.d", "kv-module                pick_ew.d",
                 "kv-module                binder_ew.d", "kv-module                eqproc.d"}));
    QCOMPARE(Rows(w.List(ViewList::ActiveRings)).front(),
             std::string("WAVE_RING            1000    1024k"));
    const std::vector<std::string> stations = Rows(w.List(ViewList::Stations));
    QVERIFY(std::is_sorted(stations.begin(), stations.end()));
    QCOMPARE(w.TextBox()->toPlainText(), Q("Starting " + d.clock.Now().Text()));

    // Usable at 1280 x 800 and resizable.
    w.resize(1280, 800);
    QCOMPARE(w.size(), QSize(1280, 800));
    w.resize(900, 600);
    QCOMPARE(w.size(), QSize(900, 600));
}

void DesktopTest::menusAsTheManagerSetsThem() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    QMenuBar* bar = d.window.menuBar();
    std::vector<QString> top;
    for (QAction* action : bar->actions()) {
        top.push_back(action->text());
    }
    QCOMPARE(top[0], QString("&File"));
    QCOMPARE(top[1], QString("&Settings"));
    QCOMPARE(top[2], QString("E&mail Current Status"));
    QCOMPARE(top[3], QString("&Help"));
    QCOMPARE(d.Action("mnuHelp")->shortcut(), QKeySequence(Qt::Key_F1));
    // Then the clock, "TimeDate" until the first tick.
    QCOMPARE(top.size(), size_t(4));
    auto* clock = qobject_cast<QLabel*>(bar->cornerWidget(Qt::TopRightCorner));
    QVERIFY(clock != nullptr && clock->isVisible());
    QCOMPARE(clock->text(), QString("TimeDate"));

    QMenu* settings = bar->actions()[1]->menu();
    std::vector<QString> items;
    for (QAction* action : settings->actions()) {
        items.push_back(action->text());
    }
    // The captions the manager set keep their mnemonics.
    QCOMPARE(items, (std::vector<QString>{"&EmailRecipient=ops@example.org",
                                          "&PriorityEmailRecipient=oncall@example.org",
                                          "&Monitor heartbeats", "&Rings", "Remote ser&ver"}));
    QMenu* rings = settings->actions()[3]->menu();
    items.clear();
    for (QAction* action : rings->actions()) {
        items.push_back(action->text());
    }
    QCOMPARE(items, (std::vector<QString>{"&Edit active rings", "My &identity", "Ring &heartbeat",
                                          "&Status ring"}));
    // Every item of every menu has a mnemonic of its own within its menu.
    std::vector<QMenu*> menus{bar->actions()[0]->menu(), settings, rings};
    for (QMenu* menu : menus) {
        std::set<QKeySequence> keys;
        for (QAction* action : menu->actions()) {
            const QKeySequence key = QKeySequence::mnemonic(action->text());
            QVERIFY2(!key.isEmpty(), qPrintable(action->text()));
            QVERIFY2(keys.insert(key).second, qPrintable(action->text()));
        }
    }
    QCOMPARE(bar->actions()[0]->menu()->actions().front()->text(), QString("E&xit"));

    // TimeDate shows the clock, set by every tick of the main timer.
    d.Tick();
    QCOMPARE(d.window.TimeDateText(), Q(d.clock.Now().Text()));
    d.Tick(5);
    QCOMPARE(d.window.TimeDateText(), Q(d.clock.Now().Text()));

    // Email Current Status sends the report to the status ring.
    d.StatusMessages();
    d.Action("mnuEmailCurrentStatus")->trigger();
    const std::vector<StatusMessage> sent = d.StatusMessages();
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(Q(sent[0].Subject), QString("Current Lumivex status"));
    QVERIFY(d.window.TextBox()->toPlainText().contains(
        Q(d.clock.Now().Text() + "  Status report sent to ops@example.org")));
}

void DesktopTest::monitorHeartbeatsToggle() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    QAction* monitor = d.Action("mnuMonitorHeartbeats");
    QVERIFY(monitor->isCheckable() && monitor->isChecked());
    d.Beat(kModPick, 4242);
    d.Tick();

    monitor->trigger();
    QVERIFY(!monitor->isChecked());
    QCOMPARE(monitor->text(), QString("Do not &monitor heartbeats"));
    QVERIFY(Section(d.SettingsPath(), "Korvane").find("MonitorHeartbeats=False\n") !=
            std::string::npos);
    d.Tick(300);  // silent far beyond its allowance: not supervised
    QVERIFY(d.Taken(kPickRing, kRestart).empty());

    monitor->trigger();
    QVERIFY(monitor->isChecked());
    QCOMPARE(monitor->text(), QString("&Monitor heartbeats"));
    QVERIFY(Section(d.SettingsPath(), "Korvane").find("MonitorHeartbeats=True\n") !=
            std::string::npos);
    // One more minute before its allowance of 210 s counts.
    d.Tick(270);
    QVERIFY(d.Taken(kPickRing, kRestart).empty());
    d.Tick();
    const std::vector<RingMessage> requests = d.Taken(kPickRing, kRestart);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(Q(requests[0].text), QString("4242\n"));
}

void DesktopTest::viewsOpenFromTheirButtonsAndDisableTheWindow() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    d.window.show();
    // Without a selection nothing opens.
    QTest::mouseClick(d.Button("cmdProperties"), Qt::LeftButton);
    QVERIFY(!d.window.ModuleView()->isVisible());
    QVERIFY(d.window.isEnabled());

    d.Beat(kModPick, 4242);
    d.Tick();
    d.ClickRow(1);
    QTest::mouseClick(d.Button("cmdProperties"), Qt::LeftButton);
    ModulePropsWindow* module = d.window.ModuleView();
    QVERIFY(module->isVisible());
    QVERIFY(!d.window.isEnabled());
    // Kept above the window that opened it, which a click cannot raise over it.
    QCOMPARE(module->windowHandle()->transientParent(), d.window.windowHandle());
    QCOMPARE(module->windowTitle(), QString("MOD_PICK"));
    QCOMPARE(module->Label("lblProcessId")->text(), QString("ProcessId= 4242"));
    QTest::mouseClick(module->ReturnButton(), Qt::LeftButton);
    QVERIFY(!module->isVisible());
    QVERIFY(d.window.isEnabled());

    QListWidget* rings = d.window.List(ViewList::ActiveRings);
    rings->setCurrentRow(0);
    QTest::mouseClick(d.Button("cmdActivity"), Qt::LeftButton);
    RingActivityWindow* ring = d.window.RingView();
    QVERIFY(ring->isVisible());
    QVERIFY(!d.window.isEnabled());
    QCOMPARE(ring->windowHandle()->transientParent(), d.window.windowHandle());
    QCOMPARE(ring->windowTitle().startsWith(rings->item(0)->text().section(' ', 0, 0)), true);
    QTest::mouseClick(ring->ReturnButton(), Qt::LeftButton);
    QVERIFY(!ring->isVisible());
    QVERIFY(d.window.isEnabled());
}

void DesktopTest::watchedDirectoryButtons() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    d.window.show();
    // Everything below is measured against this count, so the test does not depend on how many
    // directories the fixture's settings name.
    const size_t before = d.manager->WatchedDirs().Records().size();
    // Delete without a selection removes nothing.
    QTest::mouseClick(d.Button("cmdDeleteDir"), Qt::LeftButton);
    QCOMPARE(d.manager->WatchedDirs().Records().size(), before);
    // Add: the chooser for a directory, then the properties of the new one.
    QTest::mouseClick(d.Button("cmdAddDir"), Qt::LeftButton);
    // The window hands out its dialogs by reference and uses them again, so props below serves for
    // both the new directory and the later Properties click.
    ChooseDirDialog& chooser = d.window.Chooser();
    QVERIFY(chooser.isVisible());
    QCOMPARE(chooser.windowTitle(), QString("Choose new directory"));
    QVERIFY(!d.window.isEnabled());
    // Nothing is picked in the chooser; OK takes the directory it opened with and leads on to the
    // properties. Only OK there adds the record, and the main window stays disabled until then.
    QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
    DirPropsDialog& props = d.window.DirectoryProperties();
    QVERIFY(props.isVisible());
    QTest::mouseClick(props.OkButton(), Qt::LeftButton);
    QVERIFY(d.window.isEnabled());
    // The new record goes to the end, so its row is the old count, and that index is used for the
    // selection below.
    QCOMPARE(d.manager->WatchedDirs().Records().size(), before + 1);
    QCOMPARE(d.window.WatchList()->count(), static_cast<int>(before + 1));
    // Properties of the selected line, then Delete of it.
    d.window.WatchList()->setCurrentRow(static_cast<int>(before));
    QTest::mouseClick(d.Button("cmdDirProperties"), Qt::LeftButton);
    QVERIFY(props.isVisible());
    // Cancel closes the properties and leaves the record in place, so it is still there for Delete
    // to remove.
    QTest::mouseClick(props.CancelButton(), Qt::LeftButton);
    QVERIFY(d.window.isEnabled());
    // The refresh drops the selection, and Delete without a selection removes nothing, so the row
    // has to be chosen again.
    d.window.WatchList()->setCurrentRow(static_cast<int>(before));  // the list was refreshed
    QTest::mouseClick(d.Button("cmdDeleteDir"), Qt::LeftButton);
    QCOMPARE(d.manager->WatchedDirs().Records().size(), before);
}

void DesktopTest::configurationFileButtons() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    QPushButton* edit = d.window.findChild<QPushButton*>("cmdEditEarthwormDRingIds");
    QVERIFY(edit != nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    QCOMPARE(d.started.size(), size_t(1));
    QCOMPARE(Q(d.started[0].back()), Q(d.params + "/earthworm.d"));
    // An editor that cannot start: the program goes on and says so.
    d.startEditors = false;
    d.ClickRow(1);
    QTest::mouseClick(d.Button("cmdEditInputFile"), Qt::LeftButton);
    QCOMPARE(d.started.size(), size_t(2));
    QVERIFY(d.window.TextBox()->toPlainText().contains(
        Q(d.clock.Now().Text() + "  Cannot start the editor for pick.d")));
    // Back up 'inis says where the copies went (a second after loading's own
    // backup), and that none was made in the same second again.
    d.Tick();
    QTest::mouseClick(d.Button("cmdBackupInis"), Qt::LeftButton);
    QVERIFY(d.window.TextBox()->toPlainText().contains(
        Q("Configuration files backed up to " + d.params + "/../OldParams/")));
    QTest::mouseClick(d.Button("cmdBackupInis"), Qt::LeftButton);
    QVERIFY(d.window.TextBox()->toPlainText().contains(
        "No backup made: the backup folder could not be created"));
    // Convert: both name files, then the reminder.
    QTest::mouseClick(d.window.findChild<QPushButton*>("cmdConvertInstIds"), Qt::LeftButton);
    QCOMPARE(Q(d.shown.back().text), QString("You should now restart Earthworm"));
}

// Help with no page found, and with a page but no browser (the offscreen platform starts
// none): the main window says so.
void DesktopTest::helpSaysWhenItCannotOpenThePage() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    d.manager->Program().HelpDir.clear();
    d.Action("mnuHelp")->trigger();
    // Stamped as the manager's own lines.
    QVERIFY(d.window.TextBox()->toPlainText().contains(Q(
        d.clock.Now().Text() + "  No help page found: set EW_HELP to the folder of korvane.html")));
    d.manager->Program().HelpDir = std::string(std::getenv("KV_SOURCE_DIR")) + "/docs";
    d.startEditors = false;
    d.Action("mnuHelp")->trigger();
    QCOMPARE(d.started.back(), (std::vector<std::string>{
                                   "xdg-open", d.manager->Program().HelpDir + "/korvane.html"}));
    QVERIFY(d.window.TextBox()->toPlainText().contains(
        Q(d.clock.Now().Text() + "  No browser could be started for the help page; open " +
          d.manager->Program().HelpDir + "/korvane.html by hand")));
}

// The opener found but opening nothing (no program set for the file, or the
// one set failed): Help and "Edit ..." say so in the text box once it ends;
// one still running when the program ends is ended without a word.
void DesktopTest::anOpenerThatOpensNothingIsSaid() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    d.window.SetProgramStarter({});  // the program's own
    const QByteArray path = qgetenv("PATH");
    const QByteArray editor = qgetenv("KORVANE_EDITOR");
    const QByteArray visual = qgetenv("VISUAL");
    qunsetenv("KORVANE_EDITOR");
    qunsetenv("VISUAL");
    QTemporaryDir bin;
    qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);
    d.manager->Program().HelpDir = std::string(std::getenv("KV_SOURCE_DIR")) + "/docs";
    const std::string help = d.manager->Program().HelpDir + "/korvane.html";
    const struct {
        int status;
        const char* why;
    } cases[] = {{3, "no program is set to open it"}, {4, "the program set to open it failed"}};
    for (const auto& c : cases) {
        std::ofstream(bin.filePath("xdg-open").toStdString())
            << "#!/bin/sh\nexit " << c.status << "\n";
        chmod(bin.filePath("xdg-open").toLocal8Bit().constData(), 0755);
        d.window.TextBox()->clear();
        d.Action("mnuHelp")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(d.window.TextBox()->toPlainText().contains(
                                     Q("xdg-open did not open " + help + ": " + c.why +
                                       " (exit status " + std::to_string(c.status) + ")")),
                                 30000);
        QTest::mouseClick(d.window.findChild<QPushButton*>("cmdEditEarthwormDRingIds"),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            d.window.TextBox()->toPlainText().contains(
                Q("xdg-open did not open " + d.params + "/earthworm.d: " + c.why)),
            30000);
    }
    // An opener still running when the program ends goes with the window, unheard: the text
    // box and the manager it would tell are gone by then.
    std::ofstream(bin.filePath("xdg-open").toStdString()) << "#!/bin/sh\nexec sleep 30\n";
    d.Action("mnuHelp")->trigger();
    desk.reset();
    qputenv("PATH", path);
    if (!editor.isNull()) {
        qputenv("KORVANE_EDITOR", editor);
    }
    if (!visual.isNull()) {
        qputenv("VISUAL", visual);
    }
}

void DesktopTest::restartModuleButton() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    d.Beat(kModPick, 4242);
    d.Tick();
    QPushButton* restart = d.Button("cmdRestartModule");

    // No row selected: nothing.
    QCOMPARE(d.window.SelectedModuleRow(), -1);
    QTest::mouseClick(restart, Qt::LeftButton);
    QVERIFY(d.shown.empty());

    // A module with a process id: asked with OK and Cancel; Cancel does nothing.
    d.ClickRow(1);
    QCOMPARE(d.window.SelectedModuleRow(), 1);
    // Queued just before the click, since the box is answered inside it.
    d.answers = {QMessageBox::Cancel};
    QTest::mouseClick(restart, Qt::LeftButton);
    QCOMPARE(d.shown.size(), size_t(1));
    QCOMPARE(Q(d.shown[0].text), QString("Restart MOD_PICK?"));
    QCOMPARE(d.shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // A request sent before the question was answered would show up here.
    QVERIFY(d.Taken(kPickRing, kRestart).empty());

    d.answers = {QMessageBox::Ok};
    QTest::mouseClick(restart, Qt::LeftButton);
    const std::vector<RingMessage> requests = d.Taken(kPickRing, kRestart);
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(Q(requests[0].text), QString("4242\n"));
    // Modules are counted from 1 here and rows from 0, so row 1 is Module(2).
    QVERIFY(d.manager->Module(2).Restarting());

    // A module without a process id: told so, with OK only.
    d.ClickRow(2);
    QTest::mouseClick(restart, Qt::LeftButton);
    // The third box in all, after the two questions above. The queue is empty by now, so it is
    // answered with OK.
    QCOMPARE(d.shown.size(), size_t(3));
    QCOMPARE(Q(d.shown[2].text), QString("No ProcessId for MOD_BINDER. Cannot restart."));
    QCOMPARE(d.shown[2].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(d.Taken(kPickRing, kRestart).empty());
}

void DesktopTest::windowButtons() {
    Desk& d = *desk;
    // The windows have to be in the backend before the load. The first two titles contain the
    // command of a module, the first with more text in front; the third matches no module and must
    // be left alone.
    d.backend->windows = {{11, "xterm: pick_ew pick.d", 100},
                          {12, "binder_ew binder.d", 101},
                          {13, "an editor", 102}};
    QVERIFY(d.LoadDesk());
    // Without a selection Show and Minimize do nothing.
    QTest::mouseClick(d.Button("cmdShowWindow"), Qt::LeftButton);
    QTest::mouseClick(d.Button("cmdMinimizeWindow"), Qt::LeftButton);
    QVERIFY(d.backend->calls.empty());

    d.ClickRow(1);
    QTest::mouseClick(d.Button("cmdShowWindow"), Qt::LeftButton);
    // The order counts: the window is restored first and then brought to the front.
    QCOMPARE(d.backend->calls, (std::vector<std::string>{"restore 11", "front 11"}));
    // The backend adds to its list of calls, so it is emptied before each step to show that step's
    // calls alone.
    d.backend->calls.clear();
    d.ClickRow(2);
    QTest::mouseClick(d.Button("cmdMinimizeWindow"), Qt::LeftButton);
    QCOMPARE(d.backend->calls, (std::vector<std::string>{"minimize 12"}));
    d.backend->calls.clear();
    QTest::mouseClick(d.Button("cmdMinimizeAll"), Qt::LeftButton);
    // Window 13 belongs to no module and is missing here, so Minimize All touches the modules'
    // windows only.
    QCOMPARE(d.backend->calls, (std::vector<std::string>{"minimize 11", "minimize 12"}));

    // The buttons the next views will use are in place and do nothing yet.
    for (const char* name :
         {"cmdProperties", "cmdEditInputFile", "cmdViewLogFile", "cmdBackupInis", "cmdActivity",
          "cmdAddDir", "cmdDeleteDir", "cmdDirProperties", "cmdCleanNow", "cmdEditEwNtCmd",
          "cmdEditEarthwormDRingIds", "cmdConvertMessageIds"}) {
        // A missing button would give a null pointer; the name is passed on so that the failure
        // says which one.
        QVERIFY2(d.Button(name) != nullptr, name);
    }
}

void DesktopTest::closeRequestsAreIgnoredAndExitEndsInOrder() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    QVERIFY(!(d.window.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(d.window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(d.window.windowFlags() & Qt::WindowMinimizeButtonHint);
    d.window.setWindowState(Qt::WindowMaximized);  // a window manager that ignores the hints
    QTRY_VERIFY(!(d.window.windowState() & Qt::WindowMaximized));
    QVERIFY(!d.window.close());
    QVERIFY(d.window.isVisible());
    QVERIFY(!d.window.Restore().close());
    QVERIFY(d.LogLinesWith("Program terminating").empty());

    // File, Exit asks first: Cancel leaves supervision running.
    d.answers = {QMessageBox::Cancel};
    d.Action("mnuExit")->trigger();
    QCOMPARE(d.shown.size(), size_t(1));
    QCOMPARE(Q(d.shown[0].text),
             Q("End supervision of " + d.manager->Program().InstallationName + "?"));
    QCOMPARE(d.shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(d.exitCodes.empty());
    QVERIFY(d.LogLinesWith("Program terminating").empty());

    d.answers = {QMessageBox::Ok};
    d.Action("mnuExit")->trigger();
    QCOMPARE(d.exitCodes, std::vector<int>{0});
    const std::vector<std::string> lines = d.LogLines();
    QVERIFY(lines.back().find("\t07001\tProgram terminating") != std::string::npos);
    QVERIFY(lines[lines.size() - 2].find("\t06001\tForm unloading") != std::string::npos);
}

// The program ends (File, Exit, a signal or the terminate flag all end in
// EndProgram) while a view or dialog is open: each lets go of the records
// before they are freed. Under the sanitizers a view left bound reads and
// writes freed memory here.
void DesktopTest::endingReleasesEveryOpenViewAndDialog() {
    // Each entry opens one view or dialog the way an operator would and returns it as a plain
    // QWidget, so one loop can check them all.
    const std::vector<std::pair<const char*, std::function<QWidget*(Desk&)>>> openers = {
        {"module properties",
         [](Desk& d) {
             d.ClickRow(1);
             QTest::mouseClick(d.Button("cmdProperties"), Qt::LeftButton);
             return static_cast<QWidget*>(d.window.ModuleView());
         }},
        {"ring activity",
         [](Desk& d) {
             d.window.List(ViewList::ActiveRings)->setCurrentRow(0);
             QTest::mouseClick(d.Button("cmdActivity"), Qt::LeftButton);
             return static_cast<QWidget*>(d.window.RingView());
         }},
        {"directory chooser",
         [](Desk& d) {
             QTest::mouseClick(d.Button("cmdAddDir"), Qt::LeftButton);
             return static_cast<QWidget*>(&d.window.Chooser());
         }},
        {"directory properties",
         [](Desk& d) {
             QTest::mouseClick(d.Button("cmdAddDir"), Qt::LeftButton);
             // The properties of a new directory can be reached only through the chooser, so this
             // entry passes through two dialogs.
             QTest::mouseClick(d.window.Chooser().OkButton(), Qt::LeftButton);
             return static_cast<QWidget*>(&d.window.DirectoryProperties());
         }},
    };
    for (const auto& [name, open] : openers) {
        // This local hides the member of the same name. Each round needs a fresh Desk because the
        // exit ends its manager.
        auto desk = std::make_unique<Desk>();
        Desk& d = *desk;
        QVERIFY(d.LoadDesk());
        d.window.show();
        d.Beat(kModPick, 4242);
        d.Tick();
        QWidget* view = open(d);
        // Checked before the exit, as otherwise a view that never opened would pass the checks for
        // being closed.
        QVERIFY2(view->isVisible(), name);
        QVERIFY2(!d.window.isEnabled(), name);
        d.Action("mnuExit")->trigger();
        QCOMPARE(d.exitCodes, std::vector<int>{0});
        QVERIFY2(!view->isVisible(), name);
        QVERIFY2(d.window.isEnabled(), name);
        // These hold in every round, whichever view was open, so the exit has to release all of
        // them and not just the visible one.
        QVERIFY(d.window.ModuleView()->Model().Bound() == nullptr);
        QVERIFY(!d.window.ModuleView()->LastMessageTimer().isActive());
        QVERIFY(d.window.RingView()->Model().Ring() == nullptr);
        // A tick that was due still finds nothing bound.
        d.window.RingView()->Tick();
        // The exit has already ended the manager, and the destructor of Desk calls EndProgram once
        // more, so a second call must do no harm.
        desk.reset();
    }
    // The ring control's dialog goes with the views.
    auto desk = std::make_unique<Desk>();
    RingDialogWindows dialogs;
    desk->control.SetDialogs(&dialogs);
    // The ring dialogs do not belong to the window, so it cannot close them itself; this hook lets
    // them go along with its own views.
    desk->window.onReleaseViews = [&dialogs] { dialogs.Close(); };
    QVERIFY(desk->LoadDesk());
    desk->Action("mnuStatusRing")->trigger();
    QVERIFY(dialogs.Open() != nullptr);
    desk->Action("mnuExit")->trigger();
    QVERIFY(dialogs.Open() == nullptr);
    // Done by hand while dialogs still exists, because the control points to it and the hook
    // refers to it. At the end of the function dialogs would be destroyed first.
    desk.reset();
}

// A hang, the restart request, the module back, a cleaning and a save that
// fails: the state beside the module's row, and each a line of the text box,
// the newest at the top; the failed save also in a message box.
void DesktopTest::aHangAsTheOperatorSeesIt() {
    Desk& d = *desk;
    const std::string watched = d.dir + "/watched";
    std::filesystem::create_directories(watched);
    for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
        std::ofstream(watched + "/" + name) << "12345";
    }
    // Keeps one file of the three.
    d.settings.insert(d.settings.find("[RingControl]"),
                      "WatchedDir=\"" + watched +
                          "\",\"*.dat\", 0, 0,False, 1,True, 30,False,0,0,0,False,False,False\n");
    QVERIFY(d.LoadDesk());
    auto lines = [&] { return d.window.TextBox()->toPlainText().split('\n'); };
    QVERIFY(lines().front().contains("Starting"));
    // Every list has its column headers.
    for (QListWidget* list : d.window.findChildren<QListWidget*>()) {
        auto* header = d.window.findChild<QLabel*>(list->objectName() + "Header");
        QVERIFY2(header != nullptr && !header->text().isEmpty(), qPrintable(list->objectName()));
    }
    QCOMPARE(d.window.findChild<QLabel*>("lblCleaningTime")->text(),
             QString("Directories will be cleaned at 2 minutes after each hour"));

    // The state in a row (pick.d's, the second, unless told), in its colour; the row's cells
    // from the state on.
    auto state = [&](const char* text, int colour, int row = 1) {
        d.window.RefreshModuleStates();
        const QModelIndex cell = d.Modules()->model()->index(row, kStateColumn);
        const std::string cells = d.TableRows()[static_cast<size_t>(row)];
        const std::string shown = cells.substr(cells.find(" | ", cells.find(" | ") + 3) + 3);
        QVERIFY2(shown.find(text) == 0, shown.c_str());
        QCOMPARE(cell.data(ModuleTableModel::kColourRole).toInt(), colour);
        QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), PaletteColour(colour));
    };
    // Nothing runs yet: every module waits for its first heartbeat, the start-up program too,
    // whose record starts as a beat it never sent.
    d.Tick(33);
    state("waiting for its first heartbeat |  | 0", kLightGrey, 0);
    state("waiting for its first heartbeat |  | 0", kLightGrey);
    d.Beat(kModPick, 4242);
    d.Tick();
    state("up | 0 s ago | 0", kLightGreen);
    QCOMPARE(d.Modules()->model()->rowCount(), static_cast<int>(d.manager->Modules().size()));
    d.Tick(61);
    state("silent for 61 s | 61 s ago | 0", kLightYellow);
    d.Tick(HeartbeatAllowance(30) - 60);
    QVERIFY2(lines().front().contains("Sending restart command for pick_ew pick.d"),
             qPrintable(lines().front()));
    state("restart requested at", kLightRed);
    d.Beat(kModPick, 4343);
    d.Tick();
    state("up | 0 s ago | 1", kLightGreen);
    QVERIFY2(lines().front().contains("pick_ew pick.d is back after the restart requested at"),
             qPrintable(lines().front()));
    QVERIFY2(lines()[1].contains("Sending restart command"), qPrintable(lines().join("|")));

    QVERIFY(d.manager->WatchedDirs().Count() == 1);
    d.manager->WatchPage().CleanAllDirectories();
    QVERIFY2(lines().front().contains("Cleaned " + Q(watched) + ": 2 files deleted (10 bytes)"),
             qPrintable(lines().front()));

    QVERIFY(chmod(d.SettingsPath().c_str(), 0444) == 0);
    d.Action("mnuMonitorHeartbeats")->trigger();
    QVERIFY(lines().front().contains("Settings not saved to"));
    QVERIFY(!d.shown.empty());
    QVERIFY(Q(d.shown.back().text).startsWith("Settings not saved to " + Q(d.SettingsPath())));
    chmod(d.SettingsPath().c_str(), 0644);
}

// One row per module in the manager's order; the summary counts the states and, clicked, puts
// the worst first; a sort by the state or by a header click, and the refreshes after it, keep
// the selection on its module, which the buttons act on; the keys move as in a list.
void DesktopTest::moduleTableSortsAndKeepsTheSelectedModule() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    d.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d.window));
    // pick.d silent, the start-up program and binder.d beating, eqproc.d without heartbeats.
    d.Beat(kModPick, 4242);
    d.TickWithoutPick(62);
    d.window.RefreshModuleStates();
    QCOMPARE(d.TableRows(),
             (std::vector<std::string>{"startstop | startstop.d | up | 1 s ago | 0",
                                       "pick_ew | pick.d | silent for 61 s | 61 s ago | 0",
                                       "binder_ew | binder.d | up | 1 s ago | 0",
                                       "eqproc | eqproc.d | not supervised | none yet | 0"}));
    QPushButton* summary = d.window.ModuleSummaryButton();
    QCOMPARE(summary->text(), QString("2 up, 1 silent, 1 not supervised"));
    QVERIFY(summary->styleSheet().contains(PaletteColour(kLightYellow).name()));

    auto inputFiles = [&] {
        std::vector<std::string> files;
        for (int row = 0; row < d.Modules()->model()->rowCount(); ++row) {
            files.push_back(d.Cell(row, kInputFileColumn));
        }
        return files;
    };
    // binder.d selected, then the summary clicked: the worst first, binder.d still selected,
    // and Restart asks about binder.d.
    d.ClickRow(2);
    QCOMPARE(d.window.SelectedModuleRow(), 2);
    QTest::mouseClick(summary, Qt::LeftButton);
    QCOMPARE(inputFiles(),
             (std::vector<std::string>{"pick.d", "eqproc.d", "startstop.d", "binder.d"}));
    QCOMPARE(d.window.SelectedModuleRow(), 2);
    d.answers = {QMessageBox::Cancel};
    QTest::mouseClick(d.Button("cmdRestartModule"), Qt::LeftButton);
    QCOMPARE(d.shown.size(), size_t(1));
    QCOMPARE(Q(d.shown[0].text), QString("Restart MOD_BINDER?"));

    // pick.d beats again: the refresh sorts it among the modules up, the selection stays.
    d.Beat(kModPick, 4242);
    d.Tick();
    d.window.RefreshModuleStates();
    QCOMPARE(summary->text(), QString("3 up, 1 not supervised"));
    QCOMPARE(inputFiles(),
             (std::vector<std::string>{"eqproc.d", "startstop.d", "pick.d", "binder.d"}));
    QCOMPARE(d.window.SelectedModuleRow(), 2);

    // On a screen 1024 pixels wide every column shows, the restart count whole.
    QHeaderView* header = d.Modules()->horizontalHeader();
    d.window.resize(1024, 700);
    QTRY_COMPARE(d.window.width(), 1024);
    const int restartsEnd =
        header->sectionViewportPosition(kRestartsColumn) + header->sectionSize(kRestartsColumn);
    QVERIFY2(restartsEnd <= d.Modules()->viewport()->width(),
             qPrintable(QString("%1 > %2").arg(restartsEnd).arg(d.Modules()->viewport()->width())));
    QVERIFY(header->sectionSize(kRestartsColumn) >=
            header->fontMetrics().horizontalAdvance("Restarts"));

    // A click on the input file's header sorts by it, the selection kept; a third click gives
    // the manager's order back.
    const QPoint inputHeader(header->sectionViewportPosition(kInputFileColumn) +
                                 header->sectionSize(kInputFileColumn) / 2,
                             header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inputHeader);
    QCOMPARE(inputFiles(),
             (std::vector<std::string>{"binder.d", "eqproc.d", "pick.d", "startstop.d"}));
    QCOMPARE(d.window.SelectedModuleRow(), 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inputHeader);
    QCOMPARE(inputFiles().front(), std::string("startstop.d"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inputHeader);
    QCOMPARE(inputFiles(),
             (std::vector<std::string>{"startstop.d", "pick.d", "binder.d", "eqproc.d"}));

    // The keys: End and Home go to the last and the first module, Tab to the buttons.
    d.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d.window));
    d.Modules()->setFocus();
    QTest::keyClick(d.Modules(), Qt::Key_End);
    QCOMPARE(d.window.SelectedModuleRow(), 3);
    QTest::keyClick(d.Modules(), Qt::Key_Home);
    QTest::keyClick(d.Modules(), Qt::Key_Down);
    QCOMPARE(d.window.SelectedModuleRow(), 1);
    QTest::keyClick(d.Modules(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d.Button("cmdRestartModule"));

    // As a screen reader reads the window: each row's input file and state on one line.
    std::map<int, std::vector<std::string>> lines;
    for (const ShownText& shown : ShownTexts(&d.window)) {
        if (shown.role == "Cell") {
            lines[shown.rect.y()].push_back(shown.text.toStdString());
        }
    }
    QCOMPARE(lines.size(), size_t(4));
    std::vector<std::string> shownRows;
    for (const auto& [y, cells] : lines) {
        std::string row;
        for (const std::string& cell : cells) {
            row += (row.empty() ? "" : " | ") + cell;
        }
        shownRows.push_back(row);
    }
    QCOMPARE(shownRows, d.TableRows());
}

void DesktopTest::restoreButtonColours() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    RestoreButton& button = d.window.Restore();
    QVERIFY(button.isVisible());
    QCOMPARE(button.windowTitle(), QString(" "));
    QCOMPARE(button.Button()->text(), QString("Show Korvane"));
    QVERIFY(!(button.windowFlags() & Qt::WindowCloseButtonHint));
    // A window of its own (a task-bar entry, not a tool window), its icon
    // in its colour.
    QVERIFY((button.windowFlags() & Qt::WindowType_Mask) == Qt::Window);
    button.SetButtonColor(kLightGreen);
    QCOMPARE(button.windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8),
             PaletteColour(kLightGreen));
    QVERIFY(button.Flashing());
    // The flash timer itself: yellow first, then red, every 500 ms.
    QTRY_COMPARE_WITH_TIMEOUT(button.ButtonColor(), 14, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(button.ButtonColor(), 12, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(button.ButtonColor(), 14, 5000);

    // Every module that should run beats: the first check paints it green.
    for (auto [mod, pid] : {std::pair{kModStartStop, 1u}, {kModPick, 2u}, {kModBinder, 3u}}) {
        d.Beat(mod, pid);
    }
    d.Tick();
    d.manager->ModuleDownTick();
    QVERIFY(!button.Flashing());
    QCOMPARE(button.ButtonColor(), 10);
    QVERIFY(button.Button()->styleSheet().contains("#00ff00"));
    QTest::qWait(700);
    QCOMPARE(button.ButtonColor(), 10);  // stays green

    // A hang, though the module runs: pick.d silent past two heartbeat intervals flashes it,
    // named when pointed at; its next heartbeat makes it green again.
    d.TickWithoutPick(61);
    d.manager->ModuleDownTick();
    QVERIFY(button.Flashing());
    QCOMPARE(button.ButtonColor(), 12);
    QCOMPARE(button.Button()->toolTip(), QString("Not up: pick_ew pick.d (silent)"));
    d.Beat(kModPick, 2);
    d.Tick();
    d.manager->ModuleDownTick();
    QVERIFY(!button.Flashing());
    QCOMPARE(button.ButtonColor(), 10);
    QCOMPARE(button.Button()->toolTip(), QString());

    // A restart requested: the module is not running, red at the next check, and flashing.
    d.manager->RequestRestart(2);
    QCOMPARE(button.ButtonColor(), 10);
    d.manager->ModuleDownTick();
    QVERIFY(button.Flashing());
    QCOMPARE(button.ButtonColor(), 12);
    QCOMPARE(button.Button()->toolTip(), QString("Down: pick_ew pick.d"));

    // A click brings the minimised main window back.
    d.window.showMinimized();
    QVERIFY(d.window.windowState() & Qt::WindowMinimized);
    QTest::mouseClick(button.Button(), Qt::LeftButton);
    QVERIFY(!(d.window.windowState() & Qt::WindowMinimized));
    QVERIFY(d.window.isVisible());
}

// A ring removed while Korvane runs: its row says so and the text box tells it, once; back
// again, the row is as before and the text box tells that too.
void DesktopTest::activeRingsPageMarksARingThatCannotBeRead() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    QListWidget* rings = d.window.List(ViewList::ActiveRings);
    QCOMPARE(rings->count(), 2);
    const QString before = rings->item(0)->text();
    auto told = [&](const QString& text) { return d.window.TextBox()->toPlainText().count(text); };
    d.Tick();
    d.RemoveRing(kPickRing);
    d.Tick(5);
    QCOMPARE(rings->item(0)->text(), before + "  (cannot be read: ring 3005 does not exist)");
    QVERIFY(!rings->item(1)->text().contains("cannot be read"));
    QCOMPARE(told("Ring PICK_RING (key 3005) cannot be read: ring 3005 does not exist"), 1);
    d.CreateRing(kPickRing, 64 * 1024);
    d.Tick(11);
    QCOMPARE(rings->item(0)->text(), before);
    QCOMPARE(told("Ring PICK_RING (key 3005) can be read again"), 1);
    QCOMPARE(told("cannot be read"), 1);
}

void DesktopTest::activeRingsDialog() {
    Desk& d = *desk;
    // The control opens its dialogs through this object, and Open gives the test the one on show,
    // or null when there is none.
    RingDialogWindows dialogs;
    d.control.SetDialogs(&dialogs);
    QVERIFY(d.LoadDesk());
    d.Action("mnuEditActiveRings")->trigger();
    QVERIFY(!d.window.isEnabled());
    auto* dialog = qobject_cast<ActiveRingsDialog*>(dialogs.Open());
    QVERIFY(dialog != nullptr);
    // The dialog must be usable while the main window is disabled, or nobody could answer it.
    QVERIFY(dialog->isVisible() && dialog->isEnabled());
    QListWidget* rings = dialog->Rings();
    QCOMPARE(Rows(rings), (std::vector<std::string>{"PICK_RING", "STATUS_RING"}));
    // The selection starts from the rings being read now, which are both of them.
    QVERIFY(rings->item(0)->isSelected() && rings->item(1)->isSelected());

    // None chosen: refused, the dialog stays.
    rings->clearSelection();
    // Calls what the OK button leads to. A refused choice shows its message and returns without
    // closing, so the same dialog can be corrected and accepted below.
    dialog->accept();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->Message()->text(), QString("Choose at least one ring to read."));
    QVERIFY(!d.window.isEnabled());

    rings->item(0)->setSelected(true);
    dialog->accept();
    QVERIFY(d.window.isEnabled());
    QVERIFY(dialogs.Open() == nullptr);
    QVERIFY(Section(d.SettingsPath(), "RingControl").find("ActiveRings=PICK_RING\n") !=
            std::string::npos);
    QVERIFY(d.control.IsActive(static_cast<int16_t>(kPickRing)));
    QVERIFY(!d.control.IsActive(static_cast<int16_t>(kStatusRing)));
    // The ring left out is no longer read.
    d.Put(kStatusRing, kInst, kModPick, kPick, "pick");
    d.Tick();
    // Tallies are counted from 0 in the order of the rings, so [1] is the status ring. The message
    // was put on it but never read, so nothing is counted.
    QCOMPARE(d.manager->RingTallies()[1].RunningMessageTotal, 0);

    // Cancel changes nothing.
    d.Action("mnuEditActiveRings")->trigger();
    // Fetched again because the first dialog is closed. It must show the new choice, with the
    // status ring not selected.
    dialog = qobject_cast<ActiveRingsDialog*>(dialogs.Open());
    QVERIFY(!dialog->Rings()->item(1)->isSelected());
    dialog->Rings()->item(1)->setSelected(true);
    dialog->reject();
    QVERIFY(d.window.isEnabled());
    QVERIFY(!d.control.IsActive(static_cast<int16_t>(kStatusRing)));
}

void DesktopTest::identityAndHeartbeatDialogs() {
    Desk& d = *desk;
    RingDialogWindows dialogs;
    d.control.SetDialogs(&dialogs);
    QVERIFY(d.LoadDesk());
    // Kept for the last check of this test: saving from the dialogs may change only the section of
    // the ring control.
    const std::string korvane = Section(d.SettingsPath(), "Korvane");

    d.Action("mnuMyIdentity")->trigger();
    QVERIFY(!d.window.isEnabled());
    auto* identity = qobject_cast<IdentityDialog*>(dialogs.Open());
    QVERIFY(identity != nullptr);
    QCOMPARE(identity->ModuleName()->currentText(), QString("MOD_KORVANE"));
    QCOMPARE(identity->Installation()->currentText(), QString());
    identity->ModuleName()->setCurrentText("");
    // An empty module name is refused and the dialog stays open, so the same pointer can be used
    // for the good values.
    identity->accept();
    QCOMPARE(identity->Message()->text(), QString("A module name is needed."));
    identity->ModuleName()->setCurrentText("MOD_BINDER");
    identity->Installation()->setCurrentText("INST_OTHER");
    identity->accept();
    QVERIFY(d.window.isEnabled());
    std::string ring = Section(d.SettingsPath(), "RingControl");
    QVERIFY(ring.find("ModuleName=MOD_BINDER\n") != std::string::npos);
    QVERIFY(ring.find("Installation=INST_OTHER\n") != std::string::npos);
    QVERIFY(ring.find("MaxMessageSize=1024\n") != std::string::npos);  // other keys kept
    // Korvane keeps sending as itself until it starts again.
    QCOMPARE(int(d.control.OwnModuleId()), 2);

    d.Action("mnuRingHeartbeat")->trigger();
    auto* heartbeat = qobject_cast<HeartbeatDialog*>(dialogs.Open());
    QVERIFY(heartbeat != nullptr);
    QCOMPARE(heartbeat->ProcessId()->text(), QString::number(d.program.MyProcessId));
    QCOMPARE(heartbeat->Interval()->value(), 0);
    QCOMPARE(heartbeat->Ring()->currentText(), QString("(first ring)"));
    // Changes both fields before the Cancel, so that a dialog which writes through while it is
    // edited would be found out.
    heartbeat->Ring()->setCurrentText("STATUS_RING");
    heartbeat->Interval()->setValue(45);
    heartbeat->reject();  // Cancel: nothing changes
    QVERIFY(d.window.isEnabled());
    QCOMPARE(d.control.HeartbeatInterval(), 0);

    d.Action("mnuRingHeartbeat")->trigger();
    // The dialog is fetched again after each opening, since the earlier pointer belongs to one
    // that was closed.
    heartbeat = qobject_cast<HeartbeatDialog*>(dialogs.Open());
    heartbeat->Ring()->setCurrentIndex(heartbeat->Ring()->findText("STATUS_RING"));
    heartbeat->Interval()->setValue(45);
    heartbeat->accept();
    QVERIFY(d.window.isEnabled());
    ring = Section(d.SettingsPath(), "RingControl");
    QVERIFY(ring.find("HeartbeatRing=STATUS_RING\n") != std::string::npos);
    QVERIFY(ring.find("HeartbeatInterval=45\n") != std::string::npos);
    QCOMPARE(Q(d.control.HeartbeatRingName()), QString("STATUS_RING"));
    QCOMPARE(d.control.HeartbeatInterval(), 45);
    // The heartbeat now goes out on the status ring.
    d.Taken(kStatusRing, kHeartbeat);
    // Earlier heartbeats were taken off just above. The clock has not moved, so the first beat
    // after the change goes out on the next tick and does not wait for the 45 seconds.
    d.control.Tick();
    QCOMPARE(d.Taken(kStatusRing, kHeartbeat).size(), size_t(1));
    // The manager's own section is untouched by the control's dialogs.
    QCOMPARE(Section(d.SettingsPath(), "Korvane"), korvane);
}

void DesktopTest::statusRingChooser() {
    Desk& d = *desk;
    RingDialogWindows dialogs;
    d.control.SetDialogs(&dialogs);
    QVERIFY(d.LoadDesk());
    d.Action("mnuStatusRing")->trigger();
    QVERIFY(!d.window.isEnabled());
    auto* chooser = qobject_cast<RingChooserDialog*>(dialogs.Open());
    QVERIFY(chooser != nullptr);
    QCOMPARE(chooser->windowTitle(), QString("Output Rings"));
    QListWidget* rings = chooser->Rings();
    // Several rings may be ticked although one is used, which is why the case of two is tested
    // below.
    QCOMPARE(rings->selectionMode(), QAbstractItemView::MultiSelection);
    QVERIFY(!rings->item(0)->isSelected() && rings->item(1)->isSelected());

    // Cancel keeps the current choice.
    rings->item(0)->setSelected(true);
    chooser->reject();
    QVERIFY(d.window.isEnabled());
    // value_or turns a missing status ring into 0, so the check fails with a readable number.
    QCOMPARE(d.manager->StatusRing().value_or(0), int16_t(kStatusRing));

    // Two chosen: the first becomes the status ring, and is saved.
    d.Action("mnuStatusRing")->trigger();
    chooser = qobject_cast<RingChooserDialog*>(dialogs.Open());
    // The status ring at index 1 is still ticked, so two are chosen now. The first in list order
    // wins, not the one that was set before.
    chooser->Rings()->item(0)->setSelected(true);
    chooser->accept();
    QVERIFY(d.window.isEnabled());
    QCOMPARE(d.manager->StatusRing().value_or(0), int16_t(kPickRing));
    QVERIFY(Section(d.SettingsPath(), "Korvane").find("StatusRing=PICK_RING\n") !=
            std::string::npos);

    // None chosen: no status ring, and no line for it.
    d.Action("mnuStatusRing")->trigger();
    chooser = qobject_cast<RingChooserDialog*>(dialogs.Open());
    chooser->Rings()->clearSelection();
    chooser->accept();
    QVERIFY(!d.manager->StatusRing());
    // The key is removed altogether, not written with an empty value.
    QVERIFY(Section(d.SettingsPath(), "Korvane").find("StatusRing") == std::string::npos);

    // A status ring that the name files know and the startstop file does
    // not: listed with every ring of the name files, ticked, kept by OK.
    desk.reset();
    // The first Desk is gone before this one is made, as both use the same ring keys. The dialogs
    // object is declared outside and serves both.
    desk = std::make_unique<Desk>();
    Desk& o = *desk;
    o.control.SetDialogs(&dialogs);
    o.Write("earthworm.d", FileText(o.params + "/earthworm.d") + "Ring OTHER_RING 3099\n");
    // 22 is the length of "StatusRing=STATUS_RING": 10 + 1 + 11. The text is changed before the
    // load, as the manager reads it at the start.
    o.settings.replace(o.settings.find("StatusRing=STATUS_RING"), 22, "StatusRing=OTHER_RING");
    QVERIFY(o.LoadDesk());
    QCOMPARE(o.manager->StatusRing().value_or(0), int16_t(3099));
    o.Action("mnuStatusRing")->trigger();
    chooser = qobject_cast<RingChooserDialog*>(dialogs.Open());
    // The ring known only to the name files comes last, after the two that were listed before.
    QCOMPARE(Rows(chooser->Rings()),
             (std::vector<std::string>{"PICK_RING", "STATUS_RING", "OTHER_RING"}));
    QVERIFY(chooser->Rings()->item(2)->isSelected());
    chooser->accept();
    QCOMPARE(o.manager->StatusRing().value_or(0), int16_t(3099));
    QVERIFY(Section(o.SettingsPath(), "Korvane").find("StatusRing=OTHER_RING\n") !=
            std::string::npos);
}

void DesktopTest::remoteServerSettingsWindowRefusesAndSaves() {
    Desk& d = *desk;
    const std::string path = d.SettingsPath();
    // Has a key the window does not know and leaves out several that it does, with a section on
    // each side, to show what a save keeps, adds and leaves alone.
    const std::string before =
        "[Korvane]\nEmailRecipient=ops@example.org\n\n[IpServer]\nPort=16070\nSomething=kept\n"
        "MaxClients=8\n\n[RingControl]\nModuleName=MOD_KORVANE\n";
    d.Write("qzKorvane.ini", before);
    IpServerSettingsWindow window(path, "IpServer");
    QCOMPARE(window.Field("Port")->text(), QString("16070"));
    QCOMPARE(window.Field("MaxClients")->text(), QString("8"));
    // Keys that are missing from the file show their defaults, and a save writes them out, as the
    // text at the end of this test shows.
    QCOMPARE(window.Field("BindAddress")->text(), QString("127.0.0.1"));
    QCOMPARE(window.Field("AllowedClients")->text(), QString("127.0.0.0/8 ::1"));

    const struct {
        const char* key;
        const char* value;
        const char* message;
    } refused[] = {
        {"Port", "65536", "Port must be a whole number from 0 to 65535."},
        {"Port", "-1", "Port must be a whole number from 0 to 65535."},
        {"Port", "80x", "Port must be a whole number from 0 to 65535."},
        {"MaxClients", "0", "MaxClients must be a whole number from 1 to 1000."},
        {"MaxRequestBytes", "15", "MaxRequestBytes must be a whole number from 16 to 1048576."},
        {"IdleSeconds", "86401", "IdleSeconds must be a whole number from 1 to 86400."},
        {"BindAddress", "localhost",
         "BindAddress must be an IPv4 or IPv6 address, such as 127.0.0.1."},
        {"AllowedClients", "10.0.0.0/33",
         "AllowedClients: 10.0.0.0/33 is not an address or a network such as 192.168.1.0/24."},
        {"AllowedClients", " ", "AllowedClients needs at least one address or network."},
    };
    for (const auto& c : refused) {
        // The good value is put back after each case, so the next message can come only from the
        // field under test.
        const QString kept = window.Field(c.key)->text();
        window.Field(c.key)->setText(c.value);
        QVERIFY2(!window.Save(), c.value);
        QCOMPARE(window.Message()->text(), QString(c.message));
        QCOMPARE(FileText(path), before);  // never saved
        window.Field(c.key)->setText(kept);
    }
    window.show();
    window.Field("Port")->setText("99999");
    window.accept();  // Save pressed: refused, the window stays open
    QVERIFY(window.isVisible());
    // 0 is the lower limit and allowed; the system then picks a free port when the server starts.
    window.Field("Port")->setText("0");

    // A comma is accepted between the entries and saved as a single space.
    window.Field("AllowedClients")->setText("127.0.0.1, 192.168.1.0/24");
    window.Field("IdleSeconds")->setText("60");
    window.accept();
    QVERIFY(!window.isVisible());
    // The known keys come first in a fixed order, so MaxClients moves ahead of Something, which is
    // kept behind them. The other sections stay as they were.
    QCOMPARE(Q(FileText(path)),
             Q("[Korvane]\nEmailRecipient=ops@example.org\n\n[IpServer]\nPort=0\n"
               "BindAddress=127.0.0.1\nAllowedClients=127.0.0.1 192.168.1.0/24\nMaxClients=8\n"
               "MaxRequestBytes=4096\nIdleSeconds=60\nSomething=kept\n\n"
               "[RingControl]\nModuleName=MOD_KORVANE\n"));
}

void DesktopTest::remoteServerSettingsWindowRestartsTheServer() {
    Desk& d = *desk;
    // Port 0 lets the system choose, so the test does not collide with a server already running on
    // the machine.
    d.Write("qzKorvane.ini", "[IpServer]\nPort=0\n");
    IpServer server;
    server.SetSettingsWindow(IpServerSettingsWindow::Opener());
    int closed = 0;
    // Called after the settings window closes; the count shows that it happens once.
    server.OnSettingsClosed([&] { ++closed; });
    server.StartServer(d.SettingsPath(), "IpServer");
    QVERIFY(server.ServerPort() != 0);
    const quint16 first = server.ServerPort();

    server.ShowSettings();
    IpServerSettingsWindow* window = nullptr;
    // ShowSettings does not hand the window back, so it is looked for among the visible top-level
    // windows of the application.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<IpServerSettingsWindow*>(w); found && found->isVisible()) {
            window = found;
        }
    }
    QVERIFY(window != nullptr);
    // Another free port: taken from a server that gives it back at once.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 wanted = probe.serverPort();
    probe.close();
    window->Field("Port")->setText(QString::number(wanted));
    // Presses the real Save button, so the path from the button box to accept is covered as well.
    QTest::mouseClick(window->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save),
                      Qt::LeftButton);
    // Waits until the closing has been reported; only then can the port be compared.
    QTRY_COMPARE_WITH_TIMEOUT(closed, 1, 5000);
    QCOMPARE(server.ServerPort(), wanted);
    // The server still held its first port while the probe was listening, so the system could not
    // give out the same one twice.
    QVERIFY(server.ServerPort() != first);
}

// After a power cut the desktop program starts with nobody at the screen: a module file the
// startstop file names but that is missing stops neither the load nor supervision. Its box
// waits for no click; the boxes that would are closed by the test and counted.
void DesktopTest::aMissingModuleFileWaitsForNoClick() {
    Desk& d = *desk;
    std::filesystem::remove(d.params + "/eqproc.d");
    QtMessageBox unattended;  // as the program has it: nobody answers
    unattended.SetParent(&d.window);
    d.switchedBox.target = &unattended;
    QStringList waited;
    QTimer nobody;
    QObject::connect(&nobody, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            waited << box->text();
            box->done(QMessageBox::Ok);
        }
    });
    nobody.start(50);

    QVERIFY(d.LoadDesk());
    QCOMPARE(waited, QStringList());
    QVERIFY2(d.window.TextBox()->toPlainText().startsWith("Starting"),
             qPrintable(d.window.TextBox()->toPlainText()));
    QMessageBox* notice = unattended.OpenNotice();
    QVERIFY(notice != nullptr);
    QVERIFY(!notice->isModal() && notice->windowModality() == Qt::NonModal);
    QVERIFY2(notice->text().contains(Q("Error reading " + d.params + "/eqproc.d")),
             qPrintable(notice->text()));
    QCOMPARE(notice->windowTitle(), QString("qzKorvane"));
    QTRY_VERIFY(notice->isVisible());

    // Supervision runs with the box still open: a silent pick_ew is restarted.
    d.Beat(kModPick, 4242);
    d.Tick(HeartbeatAllowance(30) + 2);
    QVERIFY2(
        d.window.TextBox()->toPlainText().contains("Sending restart command for pick_ew pick.d"),
        qPrintable(d.window.TextBox()->toPlainText()));
    QVERIFY(notice->isVisible());
    QCOMPARE(waited, QStringList());

    // A later notice joins the open box; OK closes it.
    unattended.Show("Settings not saved");
    QCOMPARE(unattended.OpenNotice(), notice);
    QVERIFY(notice->text().endsWith("\nSettings not saved"));
    QTest::mouseClick(notice->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(unattended.OpenNotice() == nullptr);

    // A notice that comes while the operator has a modal dialog open belongs to the dialog,
    // so that its OK can be pressed.
    QDialog dialog(&d.window);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);
    unattended.Show("/data/new does not exist");
    QVERIFY(unattended.OpenNotice() != nullptr);
    QCOMPARE(unattended.OpenNotice()->parentWidget(), &dialog);
    QCOMPARE(waited, QStringList());
}

// The main window on a 1024 x 700 screen: its least and first sizes leave
// room for a window manager's frame; at the first size every tab and menu
// item shows whole, and so do the labels and buttons of every page.
void DesktopTest::windowFitsASmallScreenAndCutsNoText() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    MainWindow& w = d.window;
    const QSize screen(1024, 700);
    const QMargins frame(4, 30, 4, 8);  // borders and a title bar
    const QSize least = w.minimumSize().expandedTo(w.minimumSizeHint());
    QVERIFY2(least.grownBy(frame).width() <= screen.width() &&
                 least.grownBy(frame).height() <= screen.height(),
             qPrintable(QString("least %1 x %2").arg(least.width()).arg(least.height())));
    const QSize first = w.size();
    QVERIFY2(first.grownBy(frame).width() <= screen.width() &&
                 first.grownBy(frame).height() <= screen.height(),
             qPrintable(QString("first %1 x %2").arg(first.width()).arg(first.height())));
    QVERIFY2(first.width() >= 980, qPrintable(QString("only %1 wide").arg(first.width())));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), first);
    QTabBar* tabs = w.Tabs()->tabBar();
    QVERIFY2(
        tabs->sizeHint().width() <= tabs->width(),
        qPrintable(
            QString("tabs need %1, have %2").arg(tabs->sizeHint().width()).arg(tabs->width())));
    for (QAction* action : w.menuBar()->actions()) {
        const QRect item = w.menuBar()->actionGeometry(action);
        QVERIFY2(!item.isEmpty() && w.menuBar()->rect().contains(item), qPrintable(action->text()));
    }
    QWidget* clock = w.menuBar()->cornerWidget(Qt::TopRightCorner);
    QVERIFY(clock->isVisible() && clock->width() >= clock->sizeHint().width());
    for (int page = 0; page < w.Tabs()->count(); ++page) {
        w.Tabs()->setCurrentIndex(page);
        QWidget* shown = w.Tabs()->currentWidget();
        QTRY_VERIFY(shown->isVisible());
        for (QWidget* widget : shown->findChildren<QWidget*>()) {
            if (!widget->isVisible() ||
                !(qobject_cast<QLabel*>(widget) || qobject_cast<QPushButton*>(widget))) {
                continue;
            }
            const QRect inPage(widget->mapTo(shown, QPoint(0, 0)), widget->size());
            const QString name = w.Tabs()->tabText(page) + ": " + widget->objectName();
            QVERIFY2(widget->width() >= widget->sizeHint().width(), qPrintable(name));
            QVERIFY2(shown->rect().contains(inPage), qPrintable(name));
        }
    }

    // A smaller screen: as large as its free area holds, never below the least size.
    const struct {
        QSize available;
        QSize expected;
    } screens[] = {
        {{1024, 700}, {1000, 620}},
        {{1920, 1080}, {1000, 620}},
        {{800, 600}, {790, 562}},
        {{600, 380}, {640, 400}},
    };
    for (const auto& c : screens) {
        QCOMPARE(SizeOnScreen({1000, 620}, {640, 400}, QRect(QPoint(0, 24), c.available),
                              QMargins(5, 30, 5, 8)),
                 c.expected);
    }
}

// The restore button opens in the bottom right corner of the screen's free
// area, a window like any other (the program's dialogs go above it); moved
// by the operator, its place is kept in the settings file and taken by the
// next window; a place off every screen gives way to the corner again, one
// partly off is pushed onto the screen.
void DesktopTest::restoreButtonSitsInACornerAndKeepsItsPlace() {
    Desk& d = *desk;
    QVERIFY(d.LoadDesk());
    RestoreButton& button = d.window.Restore();
    QVERIFY(!(button.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(button.isVisible());
    const QRect free = button.screen()->availableGeometry();
    const QRect at = button.frameGeometry();
    QVERIFY(free.contains(at));
    QVERIFY2(free.right() - at.right() < 20 && free.bottom() - at.bottom() < 50,
             qPrintable(QString("at %1,%2").arg(at.x()).arg(at.y())));
    QVERIFY(Section(d.SettingsPath(), "Desktop").empty());  // nothing moved, nothing written

    button.move(40, 50);
    QTRY_COMPARE(Section(d.SettingsPath(), "Desktop"),
                 std::string("[Desktop]\nRestoreButtonLeft=40\nRestoreButtonTop=50\n"));
    {
        MainWindow next;
        next.Bind(*d.manager);
        next.ShowRestoreButton();
        QCOMPARE(next.Restore().pos(), QPoint(40, 50));
    }

    // Off the screen, or off to the left: the corner again; partly off at the
    // right: the height kept, moved in until the frame is on the screen.
    for (const QPoint written :
         {QPoint(5000, 5000), QPoint(-4000, 50), QPoint(free.right() - 10, 60)}) {
        IniFile& settings = d.manager->Program().Settings;
        QVERIFY(settings.WriteProfileString("Desktop", "RestoreButtonLeft",
                                            std::to_string(written.x())));
        QVERIFY(settings.WriteProfileString("Desktop", "RestoreButtonTop",
                                            std::to_string(written.y())));
        MainWindow next;
        next.Bind(*d.manager);
        next.ShowRestoreButton();
        const QRect placed = next.Restore().frameGeometry();
        QVERIFY(free.contains(placed));
        if (written.y() == 60) {
            QCOMPARE(placed.y(), 60);
            QVERIFY(free.right() - placed.right() < 20);
        } else {
            QCOMPARE(placed.topLeft(), at.topLeft());
        }
    }

    // Several screens: a place on any of them holds; one across two goes
    // onto the one it mostly covers.
    const QList<QRect> two{QRect(0, 0, 1024, 700), QRect(1024, 0, 1280, 800)};
    const struct {
        std::optional<QPoint> remembered;
        QPoint expected;
    } places[] = {
        {QPoint(1500, 700), QPoint(1500, 700)},  // on the second screen
        {QPoint(1000, 650), QPoint(1024, 650)},  // mostly on the second
        {QPoint(1000, 10), QPoint(1024, 10)},
        {QPoint(960, 10), QPoint(944, 10)},    // mostly on the first
        {std::nullopt, QPoint(940, 611)},      // the primary's corner
        {QPoint(3000, 10), QPoint(940, 611)},  // off both
    };
    for (const auto& c : places) {
        QCOMPARE(RestoreButtonPlace(QSize(80, 85), c.remembered, two), c.expected);
    }
}

}  // namespace korvane

// Makes the main function with the QApplication that widgets need. The moc file is included at the
// end because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(korvane::DesktopTest)
#include "desktop_test.moc"
