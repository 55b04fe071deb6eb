/*
 * Builds a window of text labels and fills them from the texts that the model composes. The
 * constructor creates the labels from two tables, and Show walks the same tables to find each
 * label by its object name and set its text. The model drives the rest through two callbacks: one
 * starts a one-second timer whose tick goes back to the model, the other calls Show when the texts
 * have changed.
 */
#include "views/windows/ModulePropsWindow.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/windows/Twips.h"

namespace korvane {

namespace {

// The labels top to bottom: name, the text they show.
struct LabelRow {
    const char* name;
    // A pointer to member, so that Show can read the field with text.*row.text and a new label
    // needs only a new table row.
    std::string ModulePropertiesText::*text;
};
constexpr LabelRow kLabels[] = {
    {"lblInstallation", &ModulePropertiesText::installation},
    {"lblModuleName", &ModulePropertiesText::moduleName},
    {"lblExecutable", &ModulePropertiesText::executable},
    {"lblInputFile", &ModulePropertiesText::inputFile},
    {"lblHeartbeatInterval", &ModulePropertiesText::heartbeatInterval},
    {"lblAllowance", &ModulePropertiesText::allowance},
    {"lblLastHeartbeat", &ModulePropertiesText::lastHeartbeat},
    {"lblProcessId", &ModulePropertiesText::processId},
    {"lblStartTime", &ModulePropertiesText::startTime},
};
constexpr LabelRow kMessageLabels[] = {
    {"lblLastMessageType", &ModulePropertiesText::lastMessageType},
    {"lblLastMessageRing", &ModulePropertiesText::lastMessageRing},
    {"lblLastMessageLength", &ModulePropertiesText::lastMessageLength},
};

QString Shown(const std::string& text) {
    // The two-line start text ends its first line with CR LF.
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    return shown;
}

}  // namespace

ModulePropsWindow::ModulePropsWindow(const NameTables& names, QWidget* parent)
    : QWidget(parent, kNoControlBox), m_model(names) {
    setObjectName("ActiveModuleProps");
    auto* layout = new QVBoxLayout(this);
    for (const LabelRow& row : kLabels) {
        auto* label = new QLabel("Label1");
        label->setObjectName(row.name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    m_frame = new QGroupBox("Last Message");
    m_frame->setObjectName("frmLastMessage");
    auto* frameLayout = new QVBoxLayout(m_frame);
    for (const LabelRow& row : kMessageLabels) {
        auto* label = new QLabel;
        label->setObjectName(row.name);
        frameLayout->addWidget(label);
    }
    layout->addWidget(m_frame);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_return = new QPushButton("Return");
    m_return->setObjectName("cmdReturn");
    buttons->addWidget(m_return);
    layout->addLayout(buttons);
    connect(m_return, &QPushButton::clicked, this, [this] {
        if (onOk) {
            onOk();
        }
    });

    m_lastMessage.setSingleShot(true);
    m_lastMessage.setInterval(1000);
    connect(&m_lastMessage, &QTimer::timeout, this, [this] { m_model.LastMessageTimerTick(); });
    // Starting a timer that is already running restarts its 1000 ms, so the tick comes one second
    // after the latest start.
    m_model.StartLastMessageTimer = [this] { m_lastMessage.start(); };
    m_model.Changed = [this] { Show(); };
    resize(TwipsToPixels(6000), TwipsToPixels(4800));
}

// The search goes down through nested children, so it also finds the labels inside the group box.
// It returns nullptr for an unknown name; Show relies on the tables to pass only names created in
// the constructor.
QLabel* ModulePropsWindow::Label(const char* name) const {
    return findChild<QLabel*>(name);
}

void ModulePropsWindow::Module(qzGeneralProps* module) {
    // The stop comes first so that a tick still pending for the previous module cannot reach the
    // model after it is bound to the new one.
    m_lastMessage.stop();
    m_model.Module(module);
    Show();
}

void ModulePropsWindow::Show() {
    const ModulePropertiesText& text = m_model.Text();
    for (const LabelRow& row : kLabels) {
        Label(row.name)->setText(Shown(text.*row.text));
    }
    for (const LabelRow& row : kMessageLabels) {
        Label(row.name)->setText(Shown(text.*row.text));
    }
    m_frame->setTitle(QString::fromStdString(text.lastMessageFrame));
    setWindowTitle(QString::fromStdString(text.caption));
}

void ModulePropsWindow::closeEvent(QCloseEvent* event) {
    // Refuses every close request, including one from the keyboard; leaving goes through the
    // Return button and whatever onOk does.
    event->ignore();
}

}  // namespace korvane
