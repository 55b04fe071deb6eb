/*
 * Shows a watched directory's record in a dialog and writes the edits back when the operator
 * confirms. Open hands in the record, SetDirectory converts it to a DirPropsForm and Show puts
 * that into the widgets; Ok goes the other way through Read and SaveToRecord. The record is shared
 * with the caller and held until Ok or Cancel lets go of it, and it stays unchanged until Ok. The
 * close button and Escape are blocked, so that the operator answers with one of the two buttons.
 */
#include "views/windows/DirPropsDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "views/windows/Twips.h"

namespace korvane {

NumberBox::NumberBox(QWidget* parent) : QLineEdit(parent) {
    // Catches what the key filter does not see, such as pasted text and the values Show sets.
    // setText raises textChanged again, so this ends only because AfterEdit leaves its own result
    // unchanged: the replacement "10" is a number and passes the second time.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string shown = DirPropsForm::AfterEdit(text.toStdString());
        if (shown != text.toStdString()) {
            setText(QString::fromStdString(shown));
        }
    });
}

void NumberBox::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Keys that type a character: only digits get through. Delete and
    // Backspace (whose text is a control character) and the keys without a
    // character (arrows, Home) work as usual.
    const bool erases = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    // Control combinations go through, so that copy and paste work; pasted text is then checked by
    // the textChanged handler.
    if (!erases && !text.isEmpty() && !(event->modifiers() & Qt::ControlModifier)) {
        const QChar c = text.at(0);
        // The range test must come before the cast: U+0131 cut down to a char could become 0x31,
        // the digit 1, and get through.
        if (!(c.unicode() < 128 &&
              DirPropsForm::AcceptsTypedCharacter(static_cast<char>(c.unicode())))) {
            // Accepted, so that the refused key does not travel on to the dialog.
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

DirPropsDialog::DirPropsDialog(QWidget* parent) : QDialog(parent, kNoControlBox) {
    setObjectName("SetDirProps");
    setWindowTitle("Watched directory properties");
    auto* layout = new QVBoxLayout(this);

    auto* maskRow = new QHBoxLayout;
    maskRow->addWidget(new QLabel("File Mask:"));
    m_fileMask = new QLineEdit;
    m_fileMask->setObjectName("txtFileMask");
    m_fileMask->setMaxLength(DirPropsForm::kFileMaskMaxLength);
    maskRow->addWidget(m_fileMask);
    layout->addLayout(maskRow);

    m_includeDirectories = new QCheckBox("Include subdirectories");
    m_includeDirectories->setObjectName("chkIncludeDirectories");
    layout->addWidget(m_includeDirectories);

    // The choices side by side, the other rows in one column: the dialog
    // fits a screen 700 pixels high.
    auto* archive = new QGroupBox("Archive flag status");
    auto* archiveLayout = new QHBoxLayout(archive);
    const char* styles[] = {"Ignore Archive flags", "NonArchived only",
                            "Archived first, then nonArchived"};
    // The three buttons share the group box as parent, so Qt lets just one of them be on. Their
    // index is the record's archive style, as Show and Read use it.
    for (int i = 0; i < 3; ++i) {
        m_archive[static_cast<size_t>(i)] = new QRadioButton(styles[i]);
        m_archive[static_cast<size_t>(i)]->setObjectName(QString("optArchive%1").arg(i));
        archiveLayout->addWidget(m_archive[static_cast<size_t>(i)]);
    }
    layout->addWidget(archive);

    m_notify = new QCheckBox("E-mail if non-archived files deleted");
    m_notify->setObjectName("chkNotifyIfNonArchivedDeleted");
    layout->addWidget(m_notify);

    // Adds a label and a number box as one row and files the box in m_numbers under its index,
    // where Show and Read find it. The cast to QBoxLayout holds because the callers pass vertical
    // box layouts; another kind of layout must not be given here.
    auto numberRow = [this](QLayout* into, const char* label, DirPropsForm::Number which) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(label), 1);
        auto* box = new NumberBox;
        box->setObjectName(QString("txtNumber%1").arg(which));
        box->setMaximumWidth(TwipsToPixels(1500));
        m_numbers[which] = box;
        row->addWidget(box);
        static_cast<QBoxLayout*>(into)->addLayout(row);
    };
    numberRow(layout, "Send e-mail when free space falls below this (mBytes)",
              DirPropsForm::kEmailPoint);

    // Builds a titled group with a check box and its number row. `check` is a reference to the
    // member pointer, so the call itself sets m_dirSpace and the like. The groups appear in the
    // order of the calls below.
    auto frame = [&](const char* title, QCheckBox*& check, const char* checkText,
                     const char* checkName, const char* label, DirPropsForm::Number which) {
        auto* box = new QGroupBox(title);
        auto* boxLayout = new QVBoxLayout(box);
        check = new QCheckBox(checkText);
        check->setObjectName(checkName);
        boxLayout->addWidget(check);
        numberRow(boxLayout, label, which);
        layout->addWidget(box);
    };
    frame("Size of Directory", m_dirSpace, "Monitor physical space of directory", "chkDirSpace",
          "Delete files when directory reaches this (Mbytes)", DirPropsForm::kDirSpace);
    frame("Manage directory based on total space available", m_driveSpace,
          "Monitor total drive space", "chkTotalDriveSpace",
          "Delete archived files when drive space falls below (mBytes)", DirPropsForm::kDriveLeft);
    frame("Number of files", m_fileNumber, "Monitor number of files", "chkFileNumber",
          "Clear directory when # of files exceeds ", DirPropsForm::kFileCount);
    frame("File ages", m_fileAge, "Monitor files' ages", "chkFileAge",
          "Delete all files older than this many days", DirPropsForm::kFileAge);

    // The last cleaning beside the buttons.
    m_lastProcessed = new QLabel;
    m_lastProcessed->setObjectName("lblLastProcessed");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_lastProcessed);
    buttons->addStretch();
    m_ok = new QPushButton("Ok");
    m_ok->setObjectName("cmdOk");
    m_cancel = new QPushButton("Cancel");
    m_cancel->setObjectName("cmdCancel");
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, &DirPropsDialog::Ok);
    connect(m_cancel, &QPushButton::clicked, this, &DirPropsDialog::Cancel);

    // A new dialog shows a record with the defaults.
    DirPropsForm defaults;
    // m_record is still null here, so pressing Ok in this state saves nothing.
    defaults.LoadFromRecord(DirProperties{});
    Show(defaults);
}

QCheckBox* DirPropsDialog::Check(const char* name) const {
    // Finds the box by the object name given in the constructor, such as "chkDirSpace"; nullptr
    // when no check box has that name. Renaming one there breaks such lookups without a compile
    // error.
    return findChild<QCheckBox*>(name);
}

void DirPropsDialog::Open(std::shared_ptr<DirProperties> record) {
    SetDirectory(std::move(record));
    show();
    // The dialog may be open already behind other windows; show alone would not bring it forward.
    raise();
    activateWindow();
}

void DirPropsDialog::SetDirectory(std::shared_ptr<DirProperties> record) {
    // A record still held from before is let go without being saved. With a null record the
    // widgets keep their contents, but Ok has nothing to write to.
    m_record = std::move(record);
    if (m_record) {
        DirPropsForm form;
        form.LoadFromRecord(*m_record);
        Show(form);
    }
}

void DirPropsDialog::Show(const DirPropsForm& form) {
    m_fileMask->setText(QString::fromStdString(form.fileMask));
    for (int i = 0; i < 3; ++i) {
        m_archive[static_cast<size_t>(i)]->setChecked(form.archiveStyle == i);
    }
    m_includeDirectories->setChecked(form.includeSubdirectories);
    m_notify->setChecked(form.notifyIfNonArchivedDeleted);
    m_dirSpace->setChecked(form.monitorDirSpace);
    m_driveSpace->setChecked(form.monitorDriveSpace);
    m_fileNumber->setChecked(form.monitorFileNumber);
    m_fileAge->setChecked(form.monitorFileAge);
    // Slots 3 and 5 have no box, so the indexes are named one by one instead of looping over the
    // whole array.
    for (DirPropsForm::Number which :
         {DirPropsForm::kDirSpace, DirPropsForm::kFileCount, DirPropsForm::kFileAge,
          DirPropsForm::kDriveLeft, DirPropsForm::kEmailPoint}) {
        m_numbers[which]->setText(QString::fromStdString(form.numbers[which]));
    }
    m_lastProcessed->setText(QString::fromStdString(form.lastProcessed));
    // An empty caption keeps the title there was, which for a new dialog is the one set in the
    // constructor.
    if (!form.caption.empty()) {
        setWindowTitle(QString::fromStdString(form.caption));
    }
}

DirPropsForm DirPropsDialog::Read() const {
    // Starts from a fresh form: the caption and the last cleaning are for display and are not read
    // back, and archiveStyle stays -1 when no button is on.
    DirPropsForm form;
    form.fileMask = m_fileMask->text().toStdString();
    form.includeSubdirectories = m_includeDirectories->isChecked();
    form.notifyIfNonArchivedDeleted = m_notify->isChecked();
    form.monitorDirSpace = m_dirSpace->isChecked();
    form.monitorDriveSpace = m_driveSpace->isChecked();
    form.monitorFileNumber = m_fileNumber->isChecked();
    form.monitorFileAge = m_fileAge->isChecked();
    for (int i = 0; i < 3; ++i) {
        if (m_archive[static_cast<size_t>(i)]->isChecked()) {
            form.archiveStyle = i;
            break;
        }
    }
    for (size_t i = 0; i < m_numbers.size(); ++i) {
        // Skips the slots that numberRow never filled; their text stays empty.
        if (m_numbers[i] != nullptr) {
            form.numbers[i] = m_numbers[i]->text().toStdString();
        }
    }
    return form;
}

void DirPropsDialog::Ok() {
    if (m_record) {
        Read().SaveToRecord(*m_record);
    }
    // The record is released and the dialog hidden before the callback runs, so that onOk may call
    // Open with another record without losing it or having the dialog hidden again. The callback
    // comes even when there was no record to save.
    m_record.reset();
    hide();
    if (onOk) {
        onOk();
    }
}

void DirPropsDialog::Cancel() {
    // Dropping the record is all it takes to discard the edits, as they live in the widgets until
    // Ok. The callback comes last for the same reason as in Ok.
    m_record.reset();
    hide();
    if (onCancel) {
        onCancel();
    }
}

void DirPropsDialog::closeEvent(QCloseEvent* event) {
    // Refuses the window's close request, which would otherwise hide the dialog with the record
    // still held and neither callback called. Ok and Cancel use hide, which does not pass through
    // here.
    event->ignore();
}

void DirPropsDialog::keyPressEvent(QKeyEvent* event) {
    // Escape would close the dialog without an answer.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace korvane
