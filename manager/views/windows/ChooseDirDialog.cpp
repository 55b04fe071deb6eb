/*
 * Shows a folder chooser whose state lives in a ChooseDir model, while the widgets merely mirror
 * it. User actions go to the model first; Refresh() then rebuilds the title, the choice box and
 * the lists from it, except after a file click or typing, which need less. Ok and Cancel report
 * through callbacks and do not hide the dialog themselves: Close() does that.
 */
#include "views/windows/ChooseDirDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "foundations/dtkBasicUtilities.h"
#include "views/windows/Twips.h"

namespace korvane {

// The model is built from m_driveEntries, not from the moved-from parameter. This works because
// m_driveEntries is declared before m_model and so is initialized first; swapping the two
// declarations would hand the model an unbuilt vector.
ChooseDirDialog::ChooseDirDialog(MessageBox& box, QWidget* parent, std::vector<std::string> drives,
                                 const std::string& start)
    : QDialog(parent, kNoControlBox),
      m_driveEntries(drives.empty() ? MountedDrives() : std::move(drives)),
      m_model(std::make_unique<ChooseDir>(box, m_driveEntries, start)) {
    setObjectName("qzChooseDir");
    // Laid out as the desktop's folder choosers are: the location on top,
    // the places (mounted file systems) beside the folders, the files of
    // the folder greyed, Cancel then Ok at the bottom right.
    auto* layout = new QVBoxLayout(this);
    auto* location = new QHBoxLayout;
    m_choice = new QLineEdit;
    m_choice->setObjectName("txtChoice");
    auto* locationLabel = new QLabel("&Location:");
    locationLabel->setBuddy(m_choice);
    location->addWidget(locationLabel);
    location->addWidget(m_choice, 1);
    layout->addLayout(location);
    auto* lists = new QHBoxLayout;
    m_drives = new QComboBox;
    m_drives->setObjectName("Drive1");
    const QIcon driveIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const std::string& drive : m_driveEntries) {
        m_drives->addItem(driveIcon, QString::fromStdString(drive));
    }
    m_directories = new QListWidget;
    m_directories->setObjectName("Dir1");
    m_files = new QListWidget;
    m_files->setObjectName("File1");
    m_files->setStyleSheet("color: gray;");
    auto heading = [](const char* text) {
        auto* label = new QLabel(text);
        label->setStyleSheet("font-weight: bold;");
        return label;
    };
    // Each pane: its heading above it; the places as narrow as they can be.
    auto pane = [&heading](const char* title, QWidget* widget, bool stretch) {
        auto* column = new QVBoxLayout;
        column->addWidget(heading(title));
        column->addWidget(widget, stretch ? 1 : 0);
        // A pane that does not stretch gets the spare height below its widget, which keeps the
        // combo box directly under its heading.
        if (!stretch) {
            column->addStretch(1);
        }
        return column;
    };
    // Long mount points show in full in the open list.
    m_drives->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_drives->setMinimumContentsLength(14);
    m_drives->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lists->addLayout(pane("Places", m_drives, false), 0);
    lists->addLayout(pane("Folders", m_directories, true), 3);
    lists->addLayout(pane("Files", m_files, true), 2);
    layout->addLayout(lists, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton("Ok");
    m_ok->setObjectName("cmdOk");
    m_ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("cmdCancel");
    buttons->addWidget(cancel);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    // The size in twips follows the screen's scale, with 640 by 420 pixels as the least.
    resize(std::max(TwipsToPixels(7000), 640), std::max(TwipsToPixels(5000), 420));

    // Qt emits activated for a user's pick and not for setCurrentIndex(), so Refresh() does not
    // choose a drive by itself; m_refreshing guards against it a second time.
    connect(m_drives, &QComboBox::activated, this, [this](int index) {
        if (m_refreshing || index < 0) {
            return;
        }
        // A drive that cannot be opened keeps the previous drive.
        m_model->ChooseDrive(m_drives->itemText(index).toStdString());
        // Puts the list back on the model's drive if the pick was not taken over.
        Refresh();
    });
    connect(m_directories, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { OpenEntry(item->text()); });
    // Just the choice text is updated. A full Refresh() would rebuild the file list and lose the
    // selection the click has made.
    connect(m_files, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_model->ClickFile(item->text().toStdString());
        m_choice->setText(QString::fromStdString(m_model->ChoiceText()));
    });
    // textEdited reports typing but not setText(), so text written by Refresh() is not sent back
    // to the model as if the user had typed it.
    connect(m_choice, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model->TypeChoice(text.toStdString()); });
    connect(m_ok, &QPushButton::clicked, this, [this] {
        // An empty answer means the model did not accept the choice: the dialog stays open, shows
        // the model's present state and calls nobody.
        std::optional<ChooseDir::Answer> answer = m_model->Ok();
        Refresh();
        if (answer && onOk) {
            onOk(*answer);
        }
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onCancel) {
            onCancel();
        }
    });
    Refresh();
}

// Each opening starts with folder creation off, which makes the choice box read-only. The mode and
// caption must be set before Refresh(), since that is what carries them to the widgets.
void ChooseDirDialog::Open(int choice, const std::string& caption) {
    m_model->SetCanCreateFolder(false);
    m_model->Choice(choice);
    m_model->FormCaption(caption);
    Refresh();
    show();
    raise();
    activateWindow();
}

void ChooseDirDialog::OpenEntry(const QString& entry) {
    std::string path = m_model->Directory();
    if (entry == kParentEntry) {
        // For "/data/sub" the last slash is at 5 and the parent is "/data"; for "/data" it is at
        // 0, where cutting would leave an empty path, so the root is given instead.
        const size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    } else {
        path = JoinPath(path, entry.toStdString());
    }
    m_model->OpenDirectory(path);
    Refresh();
}

// Rebuilds the widgets from the model, so it has to follow whatever changes the model's folder,
// drive, caption or mode.
void ChooseDirDialog::Refresh() {
    m_refreshing = true;
    setWindowTitle(QString::fromStdString(m_model->Caption()));
    m_choice->setReadOnly(!m_model->CanCreateFolder());
    m_choice->setText(QString::fromStdString(m_model->ChoiceText()));
    const int drive = m_drives->findText(QString::fromStdString(m_model->Drive()));
    // A drive that is not among the entries leaves the combo box as it was.
    if (drive >= 0) {
        m_drives->setCurrentIndex(drive);
    }
    m_directories->clear();
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    // The root has no folder above it, so it gets no parent entry.
    if (m_model->Directory() != "/") {
        m_directories->addItem(new QListWidgetItem(
            style()->standardIcon(QStyle::SP_FileDialogToParent), kParentEntry));
    }
    for (const std::string& name : m_model->Subdirectories()) {
        m_directories->addItem(new QListWidgetItem(folder, QString::fromStdString(name)));
    }
    m_files->clear();
    const QIcon file = style()->standardIcon(QStyle::SP_FileIcon);
    for (const std::string& name : m_model->Files()) {
        m_files->addItem(new QListWidgetItem(file, QString::fromStdString(name)));
    }
    m_refreshing = false;
}

void ChooseDirDialog::closeEvent(QCloseEvent* event) {
    // A close request from the window system is refused, so the user has to answer with Ok or
    // Cancel. Close() still works because hide() sends no close event.
    event->ignore();
}

void ChooseDirDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog would reject and hide the dialog on Escape without calling onCancel. Other keys keep
    // their usual effect, such as Enter pressing the default button.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace korvane
