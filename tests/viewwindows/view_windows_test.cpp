// The watched-directory dialog, the directory chooser, the ring activity
// window and the module window, driven with keys and clicks on the
// offscreen platform.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "foundations/Clock.h"
#include "views/windows/ChooseDirDialog.h"
#include "views/windows/DirPropsDialog.h"
#include "views/windows/ModulePropsWindow.h"
#include "views/windows/RingActivityWindow.h"
#include "views/windows/Twips.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Ids that the tests below use for their ring, module and messages; further message types, as in
// the thirty-row test, have no name here.
NameTables Names() {
    NameTables names;
    names.ReadNameText(
        "Ring WAVE_RING 1000\nModule MOD_PICK_EW 3\nMessage TYPE_PICK2K 10\n"
        "Installation INST_DEMO 77\n",
        "names");
    return names;
}

// The ring shown, no tallies yet.
void WaveRing(RingProps& ring) {
    ring.Name = "WAVE_RING";
    ring.Id = 1000;
    ring.Size = 1024;
}

// Gives a label's text as std::string, so that it compares directly with the plain strings
// expected in the tests.
std::string Text(const QLabel* label) {
    return label->text().toStdString();
}

}  // namespace

// Qt's test runner calls the private slots one by one in the order declared. Each slot builds its
// own records and windows, so none depends on what another left behind.
class ViewWindowsTest : public QObject {
    Q_OBJECT
  private slots:
    void SizeBoxTakesMegabytesAndShowsThemBack();
    void NumberBoxesTakeDigitsOnlyAndAnEmptyBoxReadsTen();
    void CancelLeavesTheRecordAsItWas();
    void ChooserOkWithoutAClickAndAnotherDrive();
    void RingGridFillsLaysOutAndKeepsRowsAfterClearing();
    void RingGridAtItsFirstSizeShowsRowsAndTheLastColumnWhole();
    void ModuleWindowFollowsTheRecord();
    void EveryViewFitsASmallScreenAndCutsNoText();
};

// Follows one record through the dialog twice: the first opening edits and saves it, the second
// shows what was saved.
void ViewWindowsTest::SizeBoxTakesMegabytesAndShowsThemBack() {
    auto record = std::make_shared<DirProperties>();
    record->sPath = "/data/wave";
    DirPropsDialog dialog;
    int oks = 0;
    dialog.onOk = [&] { ++oks; };
    dialog.Open(record);
    QCOMPARE(dialog.windowTitle(), QString("/data/wave"));
    NumberBox* size = dialog.Number(DirPropsForm::kDirSpace);
    QCOMPARE(size->text(), QString(" 1000"));
    QCOMPARE(Text(dialog.LastProcessed()), std::string("Directory not yet cleaned"));
    // With the old text selected, the typed digits replace " 1000" and are not added to it.
    size->selectAll();
    QTest::keyClicks(size, "2500");
    QCOMPARE(size->text(), QString("2500"));
    // On its box (the check box spans the dialog's width; its text does not).
    QTest::mouseClick(dialog.Check("chkDirSpace"), Qt::LeftButton, {},
                      QPoint(8, dialog.Check("chkDirSpace")->height() / 2));
    // The space key picks the focused kind of button without needing a position inside it; button
    // 1 is saved as style 1.
    QTest::keyClick(dialog.Archive(1), Qt::Key_Space);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    QCOMPARE(oks, 1);
    QCOMPARE(record->MaxDirSpace, 2500000000.0);
    QVERIFY(record->MonitorDirSpace);
    QCOMPARE(record->DeleteArchiveStyle, int16_t{1});
    // OK hides the dialog but does not use it up: the same object is opened again below.
    QVERIFY(dialog.isHidden());

    dialog.Open(record);
    // The box now shows the record's 2500000000 bytes as megabytes again, with the leading blank
    // of a loaded number.
    QCOMPARE(size->text(), QString(" 2500"));
    QVERIFY(dialog.Archive(1)->isChecked());
}

// Sends the box three kinds of input: typed characters, correcting keys, and text set as a whole.
void ViewWindowsTest::NumberBoxesTakeDigitsOnlyAndAnEmptyBoxReadsTen() {
    auto record = std::make_shared<DirProperties>();
    DirPropsDialog dialog;
    dialog.Open(record);
    NumberBox* count = dialog.Number(DirPropsForm::kFileCount);
    count->selectAll();
    // Refused characters are dropped one at a time and typing goes on, so the 3 after them still
    // arrives.
    QTest::keyClicks(count, "12ab-.x3");
    QCOMPARE(count->text(), QString("123"));
    // Delete and Backspace correct a digit, with the control characters a
    // real keyboard gives them (DEL and BS) as well as without.
    const struct {
        Qt::Key key;
        QString text;
        // Where the cursor stands in "123" before the key. Delete at 1 removes the 2 behind it and
        // leaves "13"; Backspace at 3 removes the 3 before it and leaves "12".
        int cursor;
        const char* after;
    } corrections[] = {
        {Qt::Key_Delete, QString(QChar(0x7f)), 1, "13"},
        {Qt::Key_Delete, QString(), 1, "13"},
        {Qt::Key_Backspace, QString(QChar(0x08)), 3, "12"},
        {Qt::Key_Backspace, QString(), 3, "12"},
    };
    for (const auto& c : corrections) {
        // Each case starts again from the full text, so a failed correction cannot affect the next
        // one.
        count->setText("123");
        count->setCursorPosition(c.cursor);
        QTest::sendKeyEvent(QTest::Click, count, c.key, c.text, Qt::NoModifier);
        QCOMPARE(count->text(), QString(c.after));
    }
    // Deleting everything would leave the box empty, and 10 takes its place at once, before the
    // box is left or OK is pressed.
    count->selectAll();
    QTest::sendKeyEvent(QTest::Click, count, Qt::Key_Delete, QString(QChar(0x7f)), Qt::NoModifier);
    QCOMPARE(count->text(), QString("10"));
    // Setting the text goes round the check on typed keys, so the rule for the whole text has to
    // catch it.
    count->setText("letters");  // as a paste would
    QCOMPARE(count->text(), QString("10"));
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    QCOMPARE(record->MaxFilesToKeep, 10);
    // The mask box holds at most 64 characters.
    QCOMPARE(dialog.FileMask()->maxLength(), 64);
}

void ViewWindowsTest::CancelLeavesTheRecordAsItWas() {
    auto record = std::make_shared<DirProperties>();
    DirPropsDialog dialog;
    int cancels = 0;
    dialog.onCancel = [&] { ++cancels; };
    dialog.Open(record);
    dialog.FileMask()->setText("*.dat");
    QTest::mouseClick(dialog.Check("chkFileAge"), Qt::LeftButton);
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    QCOMPARE(cancels, 1);
    // The record still has its default mask, so the edit had stayed in the dialog's own fields.
    QCOMPARE(record->FileMask, std::string("*.*"));
    QVERIFY(!record->MonitorFileAge);
    // The window has no close button, and a close request is refused.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
    dialog.Open(record);
    // QWidget::close returns false when the window refuses the request, and the dialog has to stay
    // on screen.
    QVERIFY(!dialog.close());
    QVERIFY(dialog.isVisible());
}

// A temporary folder stands in for a second drive, so the test can tell a drive's root from a
// directory opened below it.
void ViewWindowsTest::ChooserOkWithoutAClickAndAnotherDrive() {
    const fs::path root =
        fs::temp_directory_path() / ("korvane-chooser-" + std::to_string(getpid()));
    // Clears what an interrupted earlier run under the same process id may have left.
    fs::remove_all(root);
    fs::create_directories(root / "sub");
    RecordingMessageBox box;
    ChooseDirDialog chooser(box, nullptr, {"/", root.string()}, "/");
    std::optional<ChooseDir::Answer> answer;
    // The answer stays empty until OK reports one, so has_value below also proves that the
    // callback ran.
    chooser.onOk = [&](const ChooseDir::Answer& a) { answer = a; };
    chooser.Open(2, "Choose new directory");
    QCOMPARE(chooser.windowTitle(), QString("Choose new directory"));
    QCOMPARE(chooser.ChoiceBox()->text(), QString("/"));
    QVERIFY(chooser.ChoiceBox()->isReadOnly());

    // Another drive: its root with a "/" until a directory is opened.
    chooser.DriveList()->setCurrentIndex(1);
    // QComboBox does not send activated when its index is set from code, so the test sends the
    // signal a user's choice would cause.
    emit chooser.DriveList()->activated(1);
    QCOMPARE(chooser.ChoiceBox()->text(), QString::fromStdString(root.string() + "/"));
    QList<QListWidgetItem*> sub = chooser.DirectoryList()->findItems("sub", Qt::MatchExactly);
    // Checked before sub[0] is used: an empty result would make that access invalid.
    QCOMPARE(sub.size(), 1);
    // Sent directly, because whether one click or two activate an item depends on the platform's
    // style.
    emit chooser.DirectoryList()->itemActivated(sub[0]);
    QCOMPARE(chooser.ChoiceBox()->text(), QString::fromStdString((root / "sub").string()));

    QTest::mouseClick(chooser.OkButton(), Qt::LeftButton);
    QVERIFY(answer.has_value());
    // The drive comes back as it was listed, without the "/" that the choice box added, and the
    // directory as its full path.
    QCOMPARE(answer->drive, root.string());
    QCOMPARE(answer->directory, (root / "sub").string());
    QCOMPARE(answer->file, std::string());
    QVERIFY(box.shown.empty());
    fs::remove_all(root);
}

// Takes one window through its whole use: empty, filled by a message, cleared, made narrow and
// closed with the return button.
void ViewWindowsTest::RingGridFillsLaysOutAndKeepsRowsAfterClearing() {
    NameTables names = Names();
    // The fixed time is why the last column can be expected to end in ", Mar, 22".
    FakeClock clock(1048341789.0);
    RingProps ring;
    WaveRing(ring);
    RingActivityWindow window(names, clock);
    // The width is set before the columns are checked, since the layout follows from it; at 15
    // twips a pixel 11,988 twips are about 799 pixels.
    window.resize(TwipsToPixels(11988), window.height());
    window.show();
    window.SetModule(&ring);
    QCOMPARE(window.windowTitle(), QString("WAVE_RING, Id=1000"));
    QCOMPARE(Text(window.SizeLabel()), std::string("Ring Size =1024k"));
    QCOMPARE(Text(window.BytesLabel()), std::string("Byte this Minute: 0k"));
    QCOMPARE(window.Grid()->rowCount(), 0);
    QCOMPARE(window.Grid()->horizontalHeaderItem(8)->text(), QString("Last Message"));
    // 11,988 twips: name columns 2,072, id columns 500 twips, at 15 a pixel.
    QCOMPARE(window.Grid()->columnWidth(0), TwipsToPixels(2072));
    QCOMPARE(window.Grid()->columnWidth(1), TwipsToPixels(500));
    QCOMPARE(window.Grid()->columnWidth(8),
             std::max(TwipsToPixels(1842), window.Grid()->horizontalHeader()->sectionSizeHint(8)));

    ring.NewMessage(77, 3, 10, clock.Now(), 9999);
    ring.RunningByteTotal = 9999;
    // Ticking by hand brings the new tally into the grid without waiting in real time.
    window.Tick();
    QCOMPARE(window.Grid()->rowCount(), 1);
    QCOMPARE(window.Grid()->item(0, 2)->text(), QString("MOD_PICK_EW"));
    QCOMPARE(window.Grid()->item(0, 7)->text(), QString("9999"));
    // The cast turns Qt's flag type into the plain number that the item returns. Column 3 holds
    // the module id.
    QCOMPARE(window.Grid()->item(0, 3)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignBottom));
    // The same 9999 bytes read "9999" in the grid, which is exact below 10000, but "9k" in the
    // label, which always cuts to thousands.
    QCOMPARE(Text(window.BytesLabel()), std::string("Bytes this minute: 9k"));
    // Every header and cell fits its column: where the designed width is too
    // narrow for the font, the column is widened.
    QTableWidget* grid = window.Grid();
    const QFontMetrics cells(grid->font());
    const QFontMetrics headers(grid->horizontalHeader()->font());
    for (int c = 0; c < 9; ++c) {
        const QString header = grid->horizontalHeaderItem(c)->text();
        QVERIFY2(grid->columnWidth(c) >= headers.horizontalAdvance(header), qPrintable(header));
        const QString cell = grid->item(0, c)->text();
        // A cell must be wider than its text, as it needs some room around it, while a heading may
        // fit exactly.
        QVERIFY2(grid->columnWidth(c) > cells.horizontalAdvance(cell), qPrintable(cell));
    }
    QVERIFY(grid->item(0, 8)->text().endsWith(", Mar, 22"));
    // and the window is wide enough for all of them.
    int total = 2 * grid->frameWidth();
    for (int c = 0; c < 9; ++c) {
        total += grid->columnWidth(c);
    }
    QVERIFY2(total <= grid->width(), qPrintable(QString("%1 > %2").arg(total).arg(grid->width())));

    QTest::mouseClick(window.LogMinuteSummary(), Qt::LeftButton);
    QVERIFY(ring.LogByteTotal);
    // Clearing leaves the row on screen even after a Tick, because no message has come since.
    QTest::mouseClick(window.ClearButton(), Qt::LeftButton);
    window.Tick();
    QCOMPARE(window.Grid()->rowCount(), 1);  // until the next message

    // A narrow window still gets 500-twip id columns.
    window.resize(TwipsToPixels(3000), window.height());
    QCOMPARE(window.Grid()->columnWidth(1), TwipsToPixels(500));
    int oks = 0;
    window.onOk = [&] { ++oks; };
    // The return button reports through onOk, as the OK buttons of the dialogs do.
    QTest::mouseClick(window.ReturnButton(), Qt::LeftButton);
    QCOMPARE(oks, 1);
}

// At the size it opens with, the grid shows more rows than the designed
// height held; and once the rows fill it and the vertical scroll bar comes,
// "Last Message" is whole beside the bar, heading and cells alike.
void ViewWindowsTest::RingGridAtItsFirstSizeShowsRowsAndTheLastColumnWhole() {
    NameTables names = Names();
    FakeClock clock(1048341789.0);
    RingProps ring;
    WaveRing(ring);
    // Thirty message types from one module, 10 to 39, make thirty separate rows.
    for (unsigned char type = 10; type < 40; ++type) {
        ring.NewMessage(77, 3, type, clock.Now(), 20000);
    }
    RingActivityWindow window(names, clock);
    window.show();
    // The tallies were there before the window was bound, and binding alone fills the grid, with
    // no Tick.
    window.SetModule(&ring);
    QTableWidget* grid = window.Grid();
    QCOMPARE(grid->rowCount(), 30);
    // The bar appears once the event loop has laid the grid out, so the check is repeated for a
    // while and not made just once.
    QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
    const int rowHeight = grid->rowHeight(0);
    // The viewport leaves out the heading and the scroll bars, and the whole-number division drops
    // a row that is partly visible, so ten full rows are required.
    QVERIFY2(grid->viewport()->height() / rowHeight >= 10,
             qPrintable(QString("%1 rows").arg(grid->viewport()->height() / rowHeight)));

    // Right edge of the last column, counted from the left of the viewport. The vertical bar has
    // already narrowed that viewport, so an edge beyond it would mean cut text.
    const int right = grid->columnViewportPosition(8) + grid->columnWidth(8);
    QVERIFY2(right <= grid->viewport()->width(),
             qPrintable(QString("the column ends at %1, the grid's view at %2")
                            .arg(right)
                            .arg(grid->viewport()->width())));
    QVERIFY(!grid->horizontalScrollBar()->isVisible());
    const QFontMetrics cells(grid->font());
    const QFontMetrics headers(grid->horizontalHeader()->font());
    QVERIFY(grid->columnWidth(8) >= headers.horizontalAdvance("Last Message"));
    QVERIFY(grid->columnWidth(8) > cells.horizontalAdvance(grid->item(29, 8)->text()));
    window.SetModule(nullptr);
}

// The record is changed directly and the labels are read straight afterwards, so each change has
// to reach the window within the call itself.
void ViewWindowsTest::ModuleWindowFollowsTheRecord() {
    NameTables names = Names();
    FakeClock clock(1048341789.0);
    qzGeneralProps module(clock, "INST_DEMO", 77);
    module.ModuleName = "MOD_PICK_EW";
    module.ModuleId = 3;
    ModulePropsWindow window(names);
    window.show();
    window.Module(&module);
    QCOMPARE(window.windowTitle(), QString("MOD_PICK_EW"));
    QCOMPARE(Text(window.Label("lblModuleName")), std::string("Module Name= MOD_PICK_EW, 3"));
    QCOMPARE(Text(window.Label("lblLastMessageType")), std::string("None yet received"));
    QCOMPARE(window.LastMessageFrame()->title(), QString("Last Message"));
    module.ProcessId(4294967295u);
    QCOMPARE(Text(window.Label("lblProcessId")), std::string("ProcessId= 4294967295"));
    module.Restarting(true);
    QVERIFY(Text(window.Label("lblStartTime")).find("\n   attempted restart at ") !=
            std::string::npos);

    module.NewMessageRcvd(10, 120, 1000, clock.Now());
    QCOMPARE(Text(window.Label("lblLastMessageLength")), std::string("Length= 120"));
    // The window runs a real timer, while the fake clock stands still and the arrival times are
    // passed in. The test therefore has to wait in real time for the pause to end.
    QVERIFY(window.LastMessageTimer().isActive());
    module.NewMessageRcvd(10, 5, 1000, clock.Now().AddSeconds(0.3));
    QCOMPARE(Text(window.Label("lblLastMessageLength")), std::string("Length= 120"));
    // The timer runs out: the next message shows.
    QTRY_VERIFY_WITH_TIMEOUT(!window.LastMessageTimer().isActive(), 10000);
    // The time given lies 1.5 seconds after the first message, past the one-second pause, so this
    // length replaces the 120.
    module.NewMessageRcvd(10, 77, 1000, clock.Now().AddSeconds(1.5));
    QCOMPARE(Text(window.Label("lblLastMessageLength")), std::string("Length= 77"));
    window.Module(nullptr);
}

// Each view and dialog as it opens, with its longest texts, fits a 1024 x 700
// screen with a window manager's frame, and shows its labels and buttons whole.
void ViewWindowsTest::EveryViewFitsASmallScreenAndCutsNoText() {
    NameTables names = Names();
    FakeClock clock(1048341789.0);
    qzGeneralProps module(clock, "INST_DEMO", 77);
    module.ModuleName = "MOD_PICK_EW";
    ModulePropsWindow moduleView(names);
    moduleView.Module(&module);
    // Changes made after the binding, so that the labels already hold their long texts when the
    // window is first shown and measured.
    module.Restarting(true);  // the two-line start text
    module.NewMessageRcvd(10, 120, 1000, clock.Now());
    RingProps ring;
    WaveRing(ring);
    // The ring gets its message before it is bound, so the grid opens with a row in it.
    ring.NewMessage(77, 3, 10, clock.Now(), 20000);
    RingActivityWindow ringView(names, clock);
    ringView.SetModule(&ring);
    DirPropsDialog dirProps;
    auto record = std::make_shared<DirProperties>();
    record->sPath = "/data/wave";
    dirProps.SetDirectory(record);
    RecordingMessageBox box;
    ChooseDirDialog chooser(box, nullptr, {"/"}, "/");

    // Assumed borders, left, top, right and bottom. They add 8 pixels to the width and 38 to the
    // height, which leaves a view at most 1016 x 662.
    const QMargins frame(4, 30, 4, 8);
    for (QWidget* view :
         std::initializer_list<QWidget*>{&moduleView, &ringView, &dirProps, &chooser}) {
        view->show();
        // Sizes and visibility mean something once the window is really on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QSize framed = view->size().grownBy(frame);
        QVERIFY2(framed.width() <= 1024 && framed.height() <= 700,
                 qPrintable(QString("%1: %2 x %3")
                                .arg(view->objectName())
                                .arg(view->width())
                                .arg(view->height())));
        // The search goes through every level of children. Hidden widgets are passed over, since
        // their size may never have been laid out.
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            if (widget->isVisible() &&
                (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))) {
                // The width is held to the size hint, which has room for the whole text, the
                // height just to the smallest usable one.
                QVERIFY2(widget->width() >= widget->sizeHint().width() &&
                             widget->height() >= widget->minimumSizeHint().height(),
                         qPrintable(view->objectName() + ": " + widget->objectName()));
            }
        }
        view->hide();
    }
    // The views let go of the records while both sides still exist.
    moduleView.Module(nullptr);
    ringView.SetModule(nullptr);
}

}  // namespace korvane

// Supplies main, with the application object that widgets need, and runs the slots. The generated
// moc source has to be included after the class, because Q_OBJECT is used in a source file and not
// in a header.
QTEST_MAIN(korvane::ViewWindowsTest)
#include "view_windows_test.moc"
