#include "desktop/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>

#include <filesystem>

#include "core/manager/Manager.h"
#include "core/manager/ModuleState.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

constexpr int kTextBoxLines = 1000;

// Takes the bytes as the locale's 8-bit encoding; the size is passed along, so the text need not
// end at a null byte.
QString Text(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The menu bar, one row per item: where it sits, its name and its caption.
// Items with a view role carry the text the manager sets.
struct MenuRow {
    // A slash parts a submenu from its menu: "&Settings/&Rings" is Rings within Settings.
    const char* menu;  // "" for an item of the bar itself
    const char* name;
    const char* caption;
};

constexpr MenuRow kMenuRows[] = {
    {"&File", "mnuExit", "E&xit"},
    {"&Settings", "mnuEmailRecipient", "&EmailRecipient="},
    {"&Settings", "mnuPriorityEmailRecipient", "&PriorityEmailRecipient="},
    {"&Settings", "mnuMonitorHeartbeats", "&Monitor heartbeats"},
    {"&Settings/&Rings", "mnuEditActiveRings", "&Edit active rings"},
    {"&Settings/&Rings", "mnuMyIdentity", "My &identity"},
    {"&Settings/&Rings", "mnuRingHeartbeat", "Ring &heartbeat"},
    {"&Settings/&Rings", "mnuStatusRing", "&Status ring"},
    {"&Settings", "mnuRemoteServer", "Remote ser&ver"},
    {"", "mnuEmailCurrentStatus", "E&mail Current Status"},
    {"", "mnuHelp", "&Help"},
};

// The clock: a label of a fixed size that says so to the layout, so that a
// new time repaints the label alone and lays nothing out again.
class ClockLabel final : public QLabel {
  public:
    explicit ClockLabel(QWidget* parent) : QLabel("TimeDate", parent) {
        setObjectName("mnuTimeDate");
        setContentsMargins(8, 0, 8, 0);
        setAutoFillBackground(true);  // opaque: the bar beneath is not painted with it
        const QFontMetrics metrics(font());
        // Wide enough for a full date and time in the widest digits: the margins take 16 of the 24
        // extra pixels. The height comes from QLabel's own sizeHint, because the override returns
        // m_size, which is not set yet.
        m_size = QSize(metrics.horizontalAdvance("8888-88-88 88:88:88") + 24,
                       QLabel::sizeHint().height());
        setFixedSize(m_size);
    }
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

  private:
    QSize m_size;
};

// Whether the command is the desktop's opener, which hands the file to the
// program set for it and ends, its status telling whether one opened it.
bool IsOpener(const std::vector<std::string>& argv) {
    return !argv.empty() && std::filesystem::path(argv.front()).filename() == "xdg-open";
}

// What an opener's exit status says, for the operator.
std::string OpenerFailure(const std::string& file, int status) {
    const char* why = status == 3   ? "no program is set to open it"
                      : status == 4 ? "the program set to open it failed"
                                    : "it could not open it";
    return "xdg-open did not open " + file + ": " + why + " (exit status " +
           std::to_string(status) + ")";
}

// A caption the manager sets, its mnemonic kept: '&' before the first
// letter that is the mnemonic (any '&' of the text doubled).
QString WithMnemonic(QString caption, QChar mnemonic) {
    caption.replace("&", "&&");
    const qsizetype at = mnemonic.isNull() ? -1 : caption.indexOf(mnemonic, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        caption.insert(at, '&');
    }
    return caption;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Manager");
    resize(1100, 720);
    setMinimumSize(640, 400);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* splitter = new QSplitter(Qt::Vertical, central);
    m_tabs = new QTabWidget(splitter);
    m_tabs->setObjectName("tabMain");
    m_text = new QPlainTextEdit(splitter);
    m_text->setObjectName("txtDisplay");
    m_text->setReadOnly(true);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter);
    setCentralWidget(central);

    auto nameButtons = [this](const char* tab) {
        const std::string t = tab;
        return std::vector<QPushButton*>{
            MakeButton(("cmdEditEarthwormD" + t).c_str(), "Edit Earthworm.d"),
            MakeButton(("cmdEditEarthwormGlobalD" + t).c_str(), "Edit Earthworm_global.d"),
            MakeButton(("cmdConvert" + t).c_str(), "Convert <lf> to <cr><lf>")};
    };

    // Lists before their buttons: the keyboard's focus goes from a list to
    // its buttons.
    QListWidget* modules = MakeList("lstActiveModules");
    m_lists[ViewList::ActiveModules] = modules;
    m_states = MakeList("lstModuleStates");
    m_states->setSelectionMode(QAbstractItemView::NoSelection);
    m_states->setFocusPolicy(Qt::NoFocus);
    m_states->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(modules->verticalScrollBar(), &QScrollBar::valueChanged, m_states->verticalScrollBar(),
            &QScrollBar::setValue);
    AddPage(Page::ActiveModules, "Active Modules", modules,
            {MakeButton("cmdRestartModule", "Restart module"),
             MakeButton("cmdShowWindow", "Show window"),
             MakeButton("cmdMinimizeWindow", "Minimize window"),
             MakeButton("cmdMinimizeAll", "Minimize all windows"),
             MakeButton("cmdProperties", "Properties"),
             MakeButton("cmdEditInputFile", "Edit input file"),
             MakeButton("cmdViewLogFile", "View log file"),
             MakeButton("cmdBackupInis", "Back up 'inis")},
            nullptr, ListHeader(ViewList::ActiveModules));
    QListWidget* rings = MakeList("lstActiveRings");
    m_lists[ViewList::ActiveRings] = rings;
    AddPage(Page::ActiveRings, "Active Rings", rings, {MakeButton("cmdActivity", "Activity")},
            nullptr, ListHeader(ViewList::ActiveRings));

    m_cleaning = new QLabel(this);
    m_cleaning->setObjectName("lblCleaning");
    // The hourly cleaning's fixed label above the label of the cleaning now.
    auto* cleaningLabels = new QWidget(this);
    auto* cleaningLayout = new QVBoxLayout(cleaningLabels);
    cleaningLayout->setContentsMargins(0, 0, 0, 0);
    auto* hourly = new QLabel("Directories will be cleaned at 2 minutes after each hour", this);
    hourly->setObjectName("lblCleaningTime");
    cleaningLayout->addWidget(hourly);
    cleaningLayout->addWidget(m_cleaning);
    m_watchList = MakeList("lstWatchedDirs");
    AddPage(Page::WatchedDirectories, "Watched Directories", m_watchList,
            {MakeButton("cmdAddDir", "Add"), MakeButton("cmdDeleteDir", "Delete"),
             MakeButton("cmdDirProperties", "Properties"), MakeButton("cmdCleanNow", "Clean now")},
            cleaningLabels, "Directory and file mask");

    auto* scnLabel = new QLabel("Scns in current use", this);
    QListWidget* stations = MakeList("lstScns");
    stations->setSortingEnabled(true);  // the list sorts its rows itself
    AddPage(Page::Stations, "SCN", stations, {}, scnLabel, ListHeader(ViewList::Stations));
    m_lists[ViewList::Stations] = stations;

    const std::tuple<Page, const char*, ViewList, const char*> names[] = {
        {Page::RingIds, "RingIds", ViewList::RingIds, "lstRingIds"},
        {Page::InstIds, "InstIds", ViewList::InstallationIds, "lstInstIds"},
        {Page::ModuleIds, "ModuleIds", ViewList::ModuleIds, "lstModuleIds"},
        {Page::MessageIds, "MessageIds", ViewList::MessageIds, "lstMessageIds"},
    };
    for (const auto& [page, title, list, name] : names) {
        QListWidget* widget = MakeList(name);
        std::vector<QPushButton*> buttons = nameButtons(title);
        AddPage(page, title, widget, buttons, nullptr, ListHeader(list));
        m_lists[list] = widget;
    }
    QListWidget* environment = MakeList("lstEnvironment");
    AddPage(Page::Environment, "Environment", environment, {}, nullptr,
            ListHeader(ViewList::Environment));
    m_lists[ViewList::Environment] = environment;
    auto* cmdLabel = new QLabel("The installation's environment script", this);
    AddPage(Page::EwNtCmd, "ew_linux.bash", nullptr,
            {MakeButton("cmdEditEwNtCmd", "Edit ew_linux.bash")}, cmdLabel);

    BuildMenus();

    connect(&m_restore, &RestoreButton::ShowMenu, this, &MainWindow::ShowNormalAndActivate);
    // Secondary windows have no parent, so that disabling this window while
    // one is open leaves it usable.
    m_dialogBox.SetParent(nullptr);
    m_chooser = std::make_unique<ChooseDirDialog>(m_dialogBox);
    m_dirProps = std::make_unique<DirPropsDialog>();
    m_logView.setSingleShot(true);
    m_logView.setInterval(2000);
    // Every dialog of the program is shown above this window.
    QApplication::instance()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A dialog without a parent would be transient for no window the window
    // manager knows, and a click on this (disabled) window would cover it:
    // it is made transient for this window as it is shown.
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowType() == Qt::Dialog &&
            widget->parentWidget() == nullptr && widget->windowHandle() != nullptr &&
            windowHandle() != nullptr) {
            widget->windowHandle()->setTransientParent(windowHandle());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

MainWindow::~MainWindow() {
    // The wait cursor is set for the whole application, so one still set here would outlast the
    // window.
    if (m_busy) {
        QApplication::restoreOverrideCursor();
    }
}

// Uses the list's own font, so that the headings stand above the columns of the fixed-width rows.
// The label is named after the list, as in "lstScnsHeader".
QLabel* MainWindow::HeaderLabel(const std::string& text, QListWidget* list) {
    auto* label = new QLabel(Text(text), this);
    label->setObjectName(list->objectName() + "Header");
    label->setFont(list->font());
    // In line with the rows' text, inside the list's frame.
    label->setContentsMargins(list->frameWidth() + 3, 0, 0, 0);
    label->setStyleSheet("font-weight: bold;");
    return label;
}

// The name is the key under which Bind and BindViews find the button, so it must be unique: a
// second button of the same name would take the first one's place in the map. The window is the
// parent only until AddPage's layout moves the button to its page.
QPushButton* MainWindow::MakeButton(const char* name, const char* caption) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    m_buttons[name] = button;
    return button;
}

QListWidget* MainWindow::MakeList(const char* name) {
    auto* list = new QListWidget(this);
    list->setObjectName(name);
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets Qt take one row's height for all of them, which spares measuring each row of a long
    // list.
    list->setUniformItemSizes(true);
    return list;
}

// Lays out one page: on the left the extra widget, the heading and the list, on the right a column
// of buttons when there are any. List and extra may be null; the header is used only with a list.
// The module page alone gets a second list beside the first, so m_states must exist before that
// page is added.
QWidget* MainWindow::AddPage(Page page, const char* title, QListWidget* list,
                             const std::vector<QPushButton*>& buttons, QWidget* extra,
                             const std::string& header) {
    auto* widget = new QWidget(m_tabs);
    auto* layout = new QHBoxLayout(widget);
    auto* left = new QVBoxLayout;
    if (extra != nullptr) {
        left->addWidget(extra);
    }
    if (list != nullptr) {
        QLabel* heading = HeaderLabel(header, list);
        if (page == Page::ActiveModules) {
            // The state of each module beside its row, scrolled with it.
            auto* row = new QHBoxLayout;
            auto* names = new QVBoxLayout;
            names->addWidget(heading);
            names->addWidget(list);
            auto* states = new QVBoxLayout;
            states->addWidget(HeaderLabel("State", m_states));
            states->addWidget(m_states);
            row->addLayout(names, 1);
            row->addLayout(states, 1);
            left->addLayout(row);
        } else {
            left->addWidget(heading);
            left->addWidget(list);
        }
    } else {
        // Without a list the stretch takes the free height and keeps the extra widget at the top.
        left->addStretch();
    }
    layout->addLayout(left, 1);
    if (!buttons.empty()) {
        auto* column = new QVBoxLayout;
        for (QPushButton* button : buttons) {
            column->addWidget(button);
        }
        column->addStretch();
        layout->addLayout(column);
    }
    m_tabs->addTab(widget, title);
    m_pages[page] = widget;
    return widget;
}

void MainWindow::BuildMenus() {
    std::map<std::string, QMenu*> menus;
    for (const MenuRow& row : kMenuRows) {
        QAction* action = nullptr;
        const std::string where = row.menu;
        if (where.empty()) {
            action = menuBar()->addAction(row.caption);
        } else {
            const size_t slash = where.find('/');
            const std::string top = where.substr(0, slash);
            if (!menus.count(top)) {
                menus[top] = menuBar()->addMenu(top.c_str());
            }
            QMenu* menu = menus[top];
            if (slash != std::string::npos) {
                if (!menus.count(where)) {
                    menus[where] = menu->addMenu(where.substr(slash + 1).c_str());
                }
                menu = menus[where];
            }
            action = menu->addAction(row.caption);
        }
        action->setObjectName(row.name);
        m_actions[row.name] = action;
    }
    m_menus[ViewMenu::EmailRecipient] = m_actions["mnuEmailRecipient"];
    m_menus[ViewMenu::PriorityEmailRecipient] = m_actions["mnuPriorityEmailRecipient"];
    m_menus[ViewMenu::MonitorHeartbeats] = m_actions["mnuMonitorHeartbeats"];
    for (const auto& [item, action] : m_menus) {
        const QString mnemonic = QKeySequence::mnemonic(action->text()).toString();
        action->setProperty("mnemonic", mnemonic.isEmpty() ? QChar() : mnemonic.back());
    }
    // TimeDate: the clock at the end of the bar.
    m_timeDate = new ClockLabel(menuBar());
    menuBar()->setCornerWidget(m_timeDate, Qt::TopRightCorner);
    m_menus[ViewMenu::MonitorHeartbeats]->setCheckable(true);
    m_menus[ViewMenu::MonitorHeartbeats]->setChecked(true);
}

void MainWindow::Bind(Manager& manager) {
    m_manager = &manager;
    Manager* m = &manager;
    // Supervision ends once the operator has said so (the terminate flag and
    // the signals end it without asking).
    connect(m_actions.at("mnuExit"), &QAction::triggered, this, [m] {
        const std::string question = "End supervision of " + m->Program().InstallationName + "?";
        if (m->Program().messageBox.Show(question, {}, MessageBoxButtons::OkCancel) ==
            MessageBoxAnswer::Ok) {
            m->EndProgram();
        }
    });
    connect(m_actions.at("mnuEmailCurrentStatus"), &QAction::triggered, this, [this, m] {
        m->EmailCurrentStatus();
        AddDisplayLine("Status report sent to " + m->EmailRecipient());
    });
    const std::pair<const char*, void (Manager::*)()> actions[] = {
        {"mnuMonitorHeartbeats", &Manager::ToggleMonitorHeartbeats},
        {"mnuEditActiveRings", &Manager::EditActiveRings},
        {"mnuMyIdentity", &Manager::MyIdentityMenu},
        {"mnuRingHeartbeat", &Manager::RingHeartbeatMenu},
        {"mnuStatusRing", &Manager::StatusRingMenu},
        {"mnuRemoteServer", &Manager::RemoteServerMenu},
    };
    for (const auto& [name, verb] : actions) {
        connect(m_actions.at(name), &QAction::triggered, this,
                [m, method = verb] { (m->*method)(); });
    }
    const std::pair<const char*, void (Manager::*)()> buttons[] = {
        {"cmdRestartModule", &Manager::RestartModuleButton},
        {"cmdShowWindow", &Manager::ShowWindowButton},
        {"cmdMinimizeWindow", &Manager::MinimizeWindowButton},
        {"cmdMinimizeAll", &Manager::MinimizeAllWindows},
    };
    for (const auto& [name, verb] : buttons) {
        connect(m_buttons.at(name), &QPushButton::clicked, this,
                [m, method = verb] { (m->*method)(); });
    }
    BindViews(manager);
    connect(&m_stateTimer, &QTimer::timeout, this, &MainWindow::RefreshModuleStates);
    m_stateTimer.start(1000);
}

void MainWindow::BindViews(Manager& manager) {
    Manager* m = &manager;
    ProgramValues& program = manager.Program();
    m_ringView = std::make_unique<RingActivityWindow>(program.Names, program.clock);
    m_moduleView = std::make_unique<ModulePropsWindow>(program.Names);
    m_ringView->onOk = [this] {
        m_ringView->SetModule(nullptr);
        ViewClosed(*m_ringView);
    };
    m_moduleView->onOk = [this] {
        m_moduleView->Module(nullptr);
        ViewClosed(*m_moduleView);
    };
    connect(m_buttons.at("cmdActivity"), &QPushButton::clicked, this, [this, m] {
        const QList<QListWidgetItem*> selected = m_lists.at(ViewList::ActiveRings)->selectedItems();
        if (selected.isEmpty()) {
            return;
        }
        const int row = m_lists.at(ViewList::ActiveRings)->row(selected.front());
        if (row < 0 || row >= static_cast<int>(m->RingTallies().size())) {
            return;
        }
        ShowView(*m_ringView);
        m_ringView->SetModule(&m->RingTallies()[static_cast<size_t>(row)]);
    });
    connect(m_buttons.at("cmdProperties"), &QPushButton::clicked, this, [this, m] {
        const int row = SelectedModuleRow();
        if (row < 0 || row >= static_cast<int>(m->Modules().size())) {
            return;
        }
        ShowView(*m_moduleView);
        m_moduleView->Module(&m->Module(row + 1));
    });

    // The watched-directory page.
    WatchedDirectoryPage& page = manager.WatchPage();
    m_chooser->onOk = [&page](const ChooseDir::Answer& answer) {
        page.ChooserOk(answer.directory);
    };
    m_chooser->onCancel = [&page] { page.ChooserCancel(); };
    m_dirProps->onOk = [&page] { page.PropertiesOk(); };
    m_dirProps->onCancel = [&page] { page.PropertiesCancel(); };
    connect(m_buttons.at("cmdAddDir"), &QPushButton::clicked, this,
            [&page] { page.AddDirectory(); });
    connect(m_buttons.at("cmdDeleteDir"), &QPushButton::clicked, this,
            [this, &page] { page.DeleteDirectory(SelectedWatchLine()); });
    connect(m_buttons.at("cmdDirProperties"), &QPushButton::clicked, this,
            [this, &page] { page.OpenProperties(SelectedWatchLine()); });
    connect(m_buttons.at("cmdCleanNow"), &QPushButton::clicked, this,
            [this, &page] { page.CleanNow(SelectedWatchLine()); });

    // The configuration files.
    auto edit = [this, &program](const char* file) {
        return [this, &program, file] { EditFile(program.ParamsDir, file); };
    };
    for (const char* tab : {"RingIds", "InstIds", "ModuleIds", "MessageIds"}) {
        const std::string t = tab;
        if (m_buttons.count("cmdEditEarthwormD" + t) == 0) {
            continue;
        }
        connect(m_buttons.at("cmdEditEarthwormD" + t), &QPushButton::clicked, this,
                edit("earthworm.d"));
        connect(m_buttons.at("cmdEditEarthwormGlobalD" + t), &QPushButton::clicked, this,
                edit("earthworm_global.d"));
        connect(m_buttons.at("cmdConvert" + t), &QPushButton::clicked, this,
                [m] { m->ConvertNameFilesButton(); });
    }
    connect(m_buttons.at("cmdEditEwNtCmd"), &QPushButton::clicked, this, edit("ew_linux.bash"));
    connect(m_buttons.at("cmdEditInputFile"), &QPushButton::clicked, this, [this, m, &program] {
        const int row = SelectedModuleRow();
        if (row >= 0 && row < static_cast<int>(m->Modules().size())) {
            EditFile(program.ParamsDir, m->Module(row + 1).InputFile);
        }
    });
    connect(m_buttons.at("cmdViewLogFile"), &QPushButton::clicked, this, &MainWindow::ViewLogFile);
    connect(&m_logView, &QTimer::timeout, this,
            [this, &program] { EditFile(program.LogDir, m_logViewName); });
    connect(m_buttons.at("cmdBackupInis"), &QPushButton::clicked, this,
            [m] { m->BackupConfigFilesButton(); });
    m_actions.at("mnuHelp")->setShortcut(Qt::Key_F1);
    m_actions.at("mnuHelp")->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_actions.at("mnuHelp"), &QAction::triggered, this, &MainWindow::OpenHelp);
}

// Opens a secondary window and disables this one, so that no second view opens and the selected
// row stays put meanwhile. ViewClosed or ReleaseViews enables it again.
void MainWindow::ShowView(QWidget& view) {
    view.show();
    view.raise();
    view.activateWindow();
    setEnabled(false);
}

void MainWindow::ViewClosed(QWidget& view) {
    view.hide();
    setEnabled(true);
    show();
    raise();
}

void MainWindow::EditFile(const std::string& directory, const std::string& fileName) {
    if (m_manager == nullptr) {
        return;
    }
    if (!m_files) {
        m_files = std::make_unique<ConfigFiles>(
            m_manager->Windows(),
            [this](const std::vector<std::string>& argv, std::string& why, int& pid) {
                return Start(argv, why, pid);
            },
            EditorCommand());
    }
    std::vector<ModuleWindowOwner> modules;
    for (const auto& module : m_manager->Modules()) {
        const qzGeneralProps& g = module->GeneralProps;
        modules.push_back({static_cast<int>(g.ProcessId()), g.Executable, g.InputFile});
    }
    std::string why;
    if (!m_files->EditFile(directory, fileName, why, modules)) {
        // The program goes on; the operator is told in the text box and the log.
        const std::string text = "Cannot start the editor for " + fileName + ": " + why;
        AddDisplayLine(text);
        ProgramValues& program = m_manager->Program();
        program.Logger.WriteLogMessage(5, program.ProgramName, -1, text);
    }
}

// Copies today's log of the selected module under a name made from its input file and module id,
// then leaves the opening to the timer. Nothing happens without a selected row.
void MainWindow::ViewLogFile() {
    if (m_manager == nullptr) {
        return;
    }
    const int row = SelectedModuleRow();
    if (row < 0 || row >= static_cast<int>(m_manager->Modules().size())) {
        return;
    }
    const qzGeneralProps& g = m_manager->Module(row + 1);
    const int id = m_manager->Rings().Info().ModuleIdOf(g.ModuleName);
    m_logViewName = LogViewName(g.InputFile, id);
    ProgramValues& program = m_manager->Program();
    if (!CopyTodaysLog(program.LogDir, m_logViewName, program.clock.Now())) {
        AddDisplayLine("No log of today to copy for " + m_logViewName);
    }
    // Starting a running timer begins the two seconds anew: of two quick clicks only the second
    // one's log is opened.
    m_logView.start();
}

void MainWindow::OpenHelp() {
    if (m_manager == nullptr) {
        return;
    }
    const std::string& dir = m_manager->Program().HelpDir;
    if (dir.empty()) {
        AddDisplayLine("No help page found: set EW_HELP to the folder of korvane.html");
        return;
    }
    const std::string help = JoinPath(dir, "korvane.html");
    std::string why;
    int processId = 0;
    if (!Start({"xdg-open", help}, why, processId)) {
        AddDisplayLine("No browser could be started for the help page; open " + help + " by hand");
    }
}

bool MainWindow::Start(const std::vector<std::string>& argv, std::string& why, int& processId) {
    if (m_starter) {
        return m_starter(argv, why, processId);
    }
    if (!IsOpener(argv)) {
        return StartDetached(argv, why, processId);
    }
    // The opener's end is awaited through the event loop, so that an opener
    // that opened nothing is told where the operator looks.
    auto* opener = new QProcess(this);
    QStringList arguments;
    for (size_t i = 1; i < argv.size(); ++i) {
        arguments << QString::fromStdString(argv[i]);
    }
    const std::string file = argv.size() > 1 ? argv.back() : std::string();
    connect(opener, &QProcess::finished, this,
            [this, opener, file](int status, QProcess::ExitStatus how) {
                opener->deleteLater();
                if (how == QProcess::NormalExit && status == 0) {
                    return;
                }
                const std::string text = how == QProcess::NormalExit
                                             ? OpenerFailure(file, status)
                                             : "xdg-open ended abnormally opening " + file;
                AddDisplayLine(text);
                if (m_manager != nullptr) {
                    ProgramValues& program = m_manager->Program();
                    program.Logger.WriteLogMessage(5, program.ProgramName, -1, text);
                }
            });
    opener->start(QString::fromStdString(argv.front()), arguments);
    if (!opener->waitForStarted()) {  // the exec alone, not the opener's run
        why = argv.front() + ": " + opener->errorString().toStdString();
        delete opener;
        return false;
    }
    processId = static_cast<int>(opener->processId());
    return true;
}

int MainWindow::SelectedWatchLine() const {
    const QList<QListWidgetItem*> selected = m_watchList->selectedItems();
    return selected.isEmpty() ? -1 : m_watchList->row(selected.front());
}

// Changing the flags of a visible window hides it, so this comes before Show, or the window has to
// be shown again.
void MainWindow::RemoveCloseCommands() {
    // Minimise only: no maximise and no close button (closeEvent refuses the
    // window managers that offer one anyway).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A window manager that offers maximising anyway is undone.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
        // Clears this one bit and leaves the others, such as minimised. The call may raise another
        // state change, but the bit is clear by then and the handler does not repeat itself.
        setWindowState(windowState() & ~Qt::WindowMaximized);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();  // the program ends by File, Exit or the ring control
}

void MainWindow::SetCaption(const std::string& caption) {
    setWindowTitle(Text(caption));
}

void MainWindow::Show() {
    show();
}

void MainWindow::ShowNormalAndActivate() {
    // show() alone would leave a minimised window minimised, so that bit is cleared first.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::SetEnabled(bool enabled) {
    setEnabled(enabled);
}

void MainWindow::AddListRow(ViewList list, const std::string& row) {
    // The watched directories' list is not in this map; SetWatchList fills it, and at() throws for
    // a list without an entry.
    QListWidget* widget = m_lists.at(list);
    if (list == ViewList::ActiveModules && widget->count() == 0) {
        m_states->clear();  // a new load
    }
    widget->addItem(Text(row));
}

void MainWindow::SetListRow(ViewList list, size_t row, const std::string& text) {
    QListWidget* widget = m_lists.at(list);
    if (row < static_cast<size_t>(widget->count())) {
        widget->item(static_cast<int>(row))->setText(Text(text));
    }
}

void MainWindow::RefreshModuleStates() {
    if (m_manager == nullptr || !m_manager->Loaded()) {
        return;
    }
    const auto& modules = m_manager->Modules();
    const double now = m_manager->Program().clock.MonotonicSeconds();
    while (m_states->count() < static_cast<int>(modules.size())) {
        m_states->addItem(QString());
    }
    while (m_states->count() > static_cast<int>(modules.size())) {
        delete m_states->takeItem(m_states->count() - 1);
    }
    for (size_t i = 0; i < modules.size(); ++i) {
        const ModuleState state = ModuleStateOf(*m_manager, static_cast<int>(i) + 1, now);
        QListWidgetItem* item = m_states->item(static_cast<int>(i));
        item->setText(Text(state.Line()));
        item->setData(Qt::UserRole, state.Colour());
        if (state.Colour() != 0) {
            item->setBackground(PaletteColour(state.Colour()));
            item->setForeground(Qt::black);
        } else {
            item->setData(Qt::BackgroundRole, QVariant());
        }
    }
}

void MainWindow::SetMenuItem(ViewMenu item, const std::string& caption, bool checked) {
    if (item == ViewMenu::TimeDate) {
        m_timeDate->setText(Text(caption));
        return;
    }
    QAction* action = m_menus.at(item);
    action->setText(WithMnemonic(Text(caption), action->property("mnemonic").toChar()));
    if (action->isCheckable()) {
        action->setChecked(checked);
    }
}

// The argument is not used: the module page comes to the front and its list gets the keyboard.
void MainWindow::ShowPage(ViewPage) {
    m_tabs->setCurrentWidget(m_pages.at(Page::ActiveModules));
    m_lists.at(ViewList::ActiveModules)->setFocus();
}

void MainWindow::AddDisplayLine(const std::string& line) {
    // Newest first; the oldest lines go beyond kTextBoxLines.
    QTextDocument* document = m_text->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    // The break goes in only when older text follows, so the first line leaves no empty block
    // behind it. The cursor works on the document, which the text box being read-only does not
    // prevent.
    cursor.insertText(Text(line) + (document->isEmpty() ? "" : "\n"));
    // BlockUnderCursor takes in the break before the last block, so each pass lowers the count by
    // one. A message of three lines added to 1000 blocks makes 1003 and needs three passes.
    while (document->blockCount() > kTextBoxLines) {
        QTextCursor last(document->lastBlock());
        last.select(QTextCursor::BlockUnderCursor);
        last.removeSelectedText();
    }
}

void MainWindow::ShowRestoreButton() {
    m_restore.show();
    m_restore.SetFlash(true);
}

void MainWindow::SetRestoreButton(bool flash, int colour) {
    m_restore.SetFlash(flash);
    m_restore.SetButtonColor(colour);
}

void MainWindow::SetModulesDown(const std::vector<std::string>& modules) {
    // The restore button names the modules that are down when pointed at.
    QString tip;
    // Two modules a and b give "Down: a, b"; an empty list gives an empty text, which takes the
    // tip away.
    for (const std::string& module : modules) {
        tip += (tip.isEmpty() ? "Down: " : ", ") + QString::fromStdString(module);
    }
    m_restore.Button()->setToolTip(tip);
}

// Counts from 0, with -1 for no selection; callers add 1 for Manager::Module().
int MainWindow::SelectedModuleRow() const {
    const QListWidget* list = m_lists.at(ViewList::ActiveModules);
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

void MainWindow::SetCleaningText(const std::string& text) {
    m_cleaning->setText(Text(text));
}

void MainWindow::SetWatchList(const std::vector<std::string>& rows) {
    // The selection goes with the old rows, so SelectedWatchLine gives -1 until a row is chosen
    // again.
    m_watchList->clear();
    for (const std::string& row : rows) {
        m_watchList->addItem(Text(row));
    }
}

void MainWindow::SetBusy(bool busy) {
    // Override cursors form a stack. Dropping repeated calls keeps one push to one pop: after two
    // calls with true, a single false brings the normal cursor back.
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void MainWindow::ReleaseViews() {
    // The views point into the manager's records, the dialogs into its pages:
    // each lets go and closes before the records go.
    if (m_moduleView) {
        m_moduleView->Module(nullptr);
        m_moduleView->hide();
    }
    if (m_ringView) {
        m_ringView->SetModule(nullptr);
        m_ringView->hide();
    }
    m_chooser->hide();
    m_dirProps->hide();
    // Both timers' handlers read the manager's data, so neither may fire after this.
    m_logView.stop();
    m_stateTimer.stop();
    if (onReleaseViews) {
        onReleaseViews();
    }
    // The views were hidden here without ViewClosed, so a window that ShowView had disabled would
    // otherwise stay disabled.
    setEnabled(true);
}

QWidget* MainWindow::PageWidget(Page page) const {
    return m_pages.at(page);
}

QListWidget* MainWindow::List(ViewList list) const {
    return m_lists.at(list);
}

// Null for the clock, which is a label and not an action; TimeDateText gives its text.
QAction* MainWindow::MenuAction(ViewMenu item) const {
    return item == ViewMenu::TimeDate ? nullptr : m_menus.at(item);
}

QString MainWindow::TimeDateText() const {
    return m_timeDate->text();
}

}  // namespace korvane
