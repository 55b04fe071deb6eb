/*
 * Builds the ring control's dialogs from its current settings and gives the operator's choices
 * back to it. The Show methods and ChooseRings make a dialog, tie its end to a control event with
 * EndWith, and hand it to Present, which keeps it in m_open and shows it without blocking. In the
 * three settings dialogs OK passes the values to the control and saves them; a failed check or
 * save leaves the dialog open. The chooser saves nothing, and its end handler reads the list. The
 * control and the RingDialogWindows object must outlive an open dialog, which refers to both.
 */
#include "desktop/RingDialogWindows.h"

#include <algorithm>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace korvane {

namespace {

QString Text(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Std(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QDialogButtonBox* OkCancel(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // The call is virtual, so OK runs a dialog's own accept where it has one, and the dialog stays
    // open unless that reaches QDialog::accept. Cancel goes to reject and changes no setting.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

// Rows come only from the ring set, so a chosen name outside it has no row and is absent from what
// Selected returns.
QListWidget* RingList(QDialog* dialog, RingControl& control,
                      const std::vector<std::string>& chosen) {
    auto* list = new QListWidget(dialog);
    list->setObjectName("lstRings");
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    for (const RingSetMember& member : control.Rings().Members()) {
        auto* item = new QListWidgetItem(Text(member.Name), list);
        for (const std::string& name : chosen) {
            if (name == member.Name) {
                item->setSelected(true);
            }
        }
    }
    return list;
}

// The chooser's list: every ring of the name files, then a chosen ring
// they do not name, so that nothing chosen is lost by OK.
QListWidget* NameFileRingList(QDialog* dialog, RingControl& control,
                              const std::vector<std::string>& chosen) {
    auto* list = new QListWidget(dialog);
    list->setObjectName("lstRings");
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    std::vector<std::string> names;
    for (const NameEntry& entry : control.Rings().Tables().RingNames) {
        if (std::find(names.begin(), names.end(), entry.Name) == names.end()) {
            names.push_back(entry.Name);
        }
    }
    // Both loops skip names already listed: name files with A, B, A and a choice of B, C give the
    // rows A, B, C, with B and C selected.
    for (const std::string& name : chosen) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(Text(name), list);
        item->setSelected(std::find(chosen.begin(), chosen.end(), name) != chosen.end());
    }
    return list;
}

std::vector<std::string> Selected(const QListWidget* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) {
            names.push_back(Std(list->item(i)->text()));
        }
    }
    return names;
}

// An editable list of the names of one name table, the current one set.
QComboBox* NameChoice(QDialog* dialog, const char* objectName, const NameTable& table,
                      const std::string& current) {
    auto* box = new QComboBox(dialog);
    box->setObjectName(objectName);
    box->setEditable(true);
    for (const NameEntry& entry : table) {
        box->addItem(Text(entry.Name));
    }
    // In an editable box this sets the edit text as it is, so a current name that the table lacks
    // is still shown and kept by OK.
    box->setCurrentText(Text(current));
    return box;
}

}  // namespace

// The label has no place yet: a subclass must add m_message to its own layout. It stays hidden
// until Say gets a text.
SayingDialog::SayingDialog() {
    m_message = new QLabel(this);
    m_message->setObjectName("lblMessage");
    m_message->setStyleSheet("color: #c00000;");
    m_message->setWordWrap(true);
    m_message->hide();
}

void SayingDialog::Say(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

// Called after the control's setter. A failed write does not undo that call, so the control has
// been given the new values although the file lacks them.
bool SayingDialog::Save(RingControl& control) {
    if (!control.SaveSettings()) {
        Say("The settings could not be written to " + Text(control.SettingsFile()) + ".");
        return false;
    }
    return true;
}

ActiveRingsDialog::ActiveRingsDialog(RingControl& control) : m_control(control) {
    setObjectName("dlgActiveRings");
    setWindowTitle("Active rings");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Rings of the startstop file that Korvane reads:", this));
    std::vector<std::string> active = control.ActiveRings();
    // An empty list means no restriction, so every ring starts selected. With three rings all
    // three are selected, and OK on them unchanged makes accept pass an empty list again.
    if (active.empty()) {
        for (const RingSetMember& member : control.Rings().Members()) {
            active.push_back(member.Name);
        }
    }
    m_rings = RingList(this, control, active);
    layout->addWidget(m_rings);
    layout->addWidget(m_message);
    OkCancel(this, layout);
}

void ActiveRingsDialog::accept() {
    std::vector<std::string> chosen = Selected(m_rings);
    // Nothing chosen must stop here, because an empty list would reach the control as no
    // restriction, the opposite of what the operator selected.
    if (chosen.empty()) {
        Say("Choose at least one ring to read.");
        return;
    }
    // Every ring chosen is written as no restriction.
    if (chosen.size() == static_cast<size_t>(m_rings->count())) {
        chosen.clear();
    }
    m_control.SetActiveRings(chosen);
    if (Save(m_control)) {
        QDialog::accept();
    }
}

IdentityDialog::IdentityDialog(RingControl& control) : m_control(control) {
    setObjectName("dlgIdentity");
    setWindowTitle("My identity");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const NameTables& tables = control.Rings().Tables();
    m_module = NameChoice(this, "cboModuleName", tables.ModuleNames, control.ModuleName());
    m_installation =
        NameChoice(this, "cboInstallation", tables.InstallationNames, control.InstallationName());
    m_installation->lineEdit()->setPlaceholderText("EW_INSTALLATION");
    form->addRow("Module name", m_module);
    form->addRow("Installation", m_installation);
    layout->addLayout(form);
    layout->addWidget(new QLabel("A new identity takes effect when Korvane next starts.", this));
    layout->addWidget(m_message);
    OkCancel(this, layout);
}

void IdentityDialog::accept() {
    const std::string module = Std(m_module->currentText().trimmed());
    if (module.empty()) {
        Say("A module name is needed.");
        return;
    }
    m_control.SetIdentity(module, Std(m_installation->currentText().trimmed()));
    if (Save(m_control)) {
        QDialog::accept();
    }
}

HeartbeatDialog::HeartbeatDialog(RingControl& control, int32_t processId) : m_control(control) {
    setObjectName("dlgHeartbeat");
    setWindowTitle("Ring heartbeat");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_ring = new QComboBox(this);
    m_ring->setObjectName("cboHeartbeatRing");
    // The item's data, not its caption, is the ring name: accept reads currentData, so this row
    // gives an empty name.
    m_ring->addItem("(first ring)", QString());
    for (const RingSetMember& member : control.Rings().Members()) {
        m_ring->addItem(Text(member.Name), Text(member.Name));
    }
    const int at = m_ring->findData(Text(control.HeartbeatRingName()));
    if (at >= 0) {
        m_ring->setCurrentIndex(at);
    } else if (!control.HeartbeatRingName().empty()) {  // a ring outside the set
        // Without this row the box would stay on "(first ring)", and OK would replace the
        // configured ring with an empty name.
        m_ring->addItem(Text(control.HeartbeatRingName()), Text(control.HeartbeatRingName()));
        m_ring->setCurrentIndex(m_ring->count() - 1);
    }
    m_interval = new QSpinBox(this);
    m_interval->setObjectName("spnHeartbeatInterval");
    // The range must be set before the value: a spin box starts with a maximum of 99, so an
    // interval of 120 would become 99. Values above 3600 are cut to 3600, and 0 shows the special
    // text.
    m_interval->setRange(0, 3600);
    m_interval->setSuffix(" s");
    m_interval->setSpecialValueText("no heartbeat");
    m_interval->setValue(control.HeartbeatInterval());
    m_pid = new QLabel(QString::number(processId), this);
    m_pid->setObjectName("lblProcessId");
    form->addRow("Ring", m_ring);
    form->addRow("Interval", m_interval);
    form->addRow("Process id", m_pid);
    layout->addLayout(form);
    layout->addWidget(m_message);
    OkCancel(this, layout);
}

void HeartbeatDialog::accept() {
    m_control.SetHeartbeat(Std(m_ring->currentData().toString()), m_interval->value());
    if (Save(m_control)) {
        QDialog::accept();
    }
}

RingChooserDialog::RingChooserDialog(RingControl& control, const std::vector<std::string>& current,
                                     const std::string& caption) {
    setObjectName("dlgChooseRings");
    setWindowTitle(Text(caption));
    auto* layout = new QVBoxLayout(this);
    m_rings = NameFileRingList(this, control, current);
    layout->addWidget(m_rings);
    OkCancel(this, layout);
}

void RingDialogWindows::Present(std::unique_ptr<QDialog> dialog) {
    // Not a child of the main window, which is disabled while it is open.
    dialog->setWindowModality(Qt::NonModal);
    m_open = std::move(dialog);
    m_open->show();
    m_open->raise();
    m_open->activateWindow();
}

void RingDialogWindows::Close() {
    if (m_open) {
        // The EndWith handler has the dialog itself as its context object, so this drops it and no
        // control event follows.
        m_open->disconnect(m_open.get());
        m_open.reset();
    }
}

// When the dialog finishes it is released from the event loop, after its
// event (which may open the next dialog) has run.
template <class Done>
void EndWith(QDialog* dialog, std::unique_ptr<QDialog>& open, Done done) {
    QObject::connect(dialog, &QDialog::finished, dialog, [&open, done](int result) {
        // m_open is emptied before done runs, so Present can store the next dialog there without
        // deleting this one. Deletion waits because the dialog is still emitting its signal and
        // done may read its widgets.
        open.release()->deleteLater();
        done(result);
    });
}

void RingDialogWindows::ShowHeartbeatDialog(RingControl& control, int32_t processId) {
    auto dialog = std::make_unique<HeartbeatDialog>(control, processId);
    // Runs after OK and Cancel alike, so the control hears in both cases that the dialog is over.
    EndWith(dialog.get(), m_open, [&control](int) { control.DialogDone(); });
    Present(std::move(dialog));
}

void RingDialogWindows::ShowIdentityDialog(RingControl& control) {
    auto dialog = std::make_unique<IdentityDialog>(control);
    EndWith(dialog.get(), m_open, [&control](int) { control.DialogDone(); });
    Present(std::move(dialog));
}

void RingDialogWindows::ShowActiveRingsDialog(RingControl& control) {
    auto dialog = std::make_unique<ActiveRingsDialog>(control);
    EndWith(dialog.get(), m_open, [&control](int) { control.DialogDone(); });
    Present(std::move(dialog));
}

void RingDialogWindows::ChooseRings(RingControl& control, const std::vector<std::string>& current,
                                    const std::string& caption) {
    auto dialog = std::make_unique<RingChooserDialog>(control, current, caption);
    RingChooserDialog* chooser = dialog.get();
    // The chooser pointer stays valid when the dialog is moved, as only its owner changes. The
    // list current is copied because the caller's vector may be gone when the dialog ends. Cancel
    // reports that copy; OK with no row selected reports an empty list.
    EndWith(chooser, m_open, [&control, chooser, current](int result) {
        control.RingsSelected(result == QDialog::Accepted ? Selected(chooser->Rings()) : current);
    });
    Present(std::move(dialog));
}

}  // namespace korvane
