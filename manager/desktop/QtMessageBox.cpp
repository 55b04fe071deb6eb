/*
 * Show sends a box with OK alone to Notice and answers Ok at once; a question runs as a modal box
 * on the stack, and AnswerOf turns the pressed button into the caller's enum. One notice box is
 * open at a time, held by a QPointer that turns null when Qt deletes the box. With an answerer
 * set, both kinds take the question's path, and the answerer is called instead of exec.
 */
#include "desktop/QtMessageBox.h"

#include <QApplication>

namespace korvane {

namespace {

constexpr qsizetype kNoticeLines = 30;

struct ButtonSet {
    MessageBoxButtons buttons;
    QMessageBox::StandardButtons standard;
};

// A new member of MessageBoxButtons needs a row here, and a branch in AnswerOf's default case if
// closing it should mean something other than Cancel.
constexpr ButtonSet kButtonSets[] = {
    {MessageBoxButtons::Ok, QMessageBox::Ok},
    {MessageBoxButtons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel},
    {MessageBoxButtons::YesNo, QMessageBox::Yes | QMessageBox::No},
    {MessageBoxButtons::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
    {MessageBoxButtons::RetryCancel, QMessageBox::Retry | QMessageBox::Cancel},
    {MessageBoxButtons::AbortRetryIgnore,
     QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore},
};

MessageBoxAnswer AnswerOf(int button, MessageBoxButtons buttons) {
    switch (button) {
        case QMessageBox::Ok:
            return MessageBoxAnswer::Ok;
        case QMessageBox::Cancel:
            return MessageBoxAnswer::Cancel;
        case QMessageBox::Yes:
            return MessageBoxAnswer::Yes;
        case QMessageBox::No:
            return MessageBoxAnswer::No;
        case QMessageBox::Retry:
            return MessageBoxAnswer::Retry;
        case QMessageBox::Abort:
            return MessageBoxAnswer::Abort;
        case QMessageBox::Ignore:
            return MessageBoxAnswer::Ignore;
        default:  // closed without a button: the escape answer
            return buttons == MessageBoxButtons::Ok                 ? MessageBoxAnswer::Ok
                   : buttons == MessageBoxButtons::YesNo            ? MessageBoxAnswer::No
                   : buttons == MessageBoxButtons::AbortRetryIgnore ? MessageBoxAnswer::Abort
                                                                    : MessageBoxAnswer::Cancel;
    }
}

}  // namespace

// If the parent window was destroyed first, it took the notice with it; the pointer is then null
// and the delete does nothing.
QtMessageBox::~QtMessageBox() {
    delete m_notice.data();
}

MessageBoxAnswer QtMessageBox::Show(std::string_view text, std::string_view caption,
                                    MessageBoxButtons buttons) {
    const QString title =
        QString::fromStdString(std::string(caption.empty() ? m_programName : caption));
    const QString body = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    if (buttons == MessageBoxButtons::Ok && !m_answerer) {
        Notice(body, title);
        return MessageBoxAnswer::Ok;
    }
    QMessageBox box(m_parent);
    box.setWindowTitle(title);
    box.setText(body);
    for (const ButtonSet& set : kButtonSets) {
        if (set.buttons == buttons) {
            box.setStandardButtons(set.standard);
        }
    }
    box.setWindowModality(Qt::ApplicationModal);
    const int pressed = m_answerer ? m_answerer(box) : box.exec();
    return AnswerOf(pressed, buttons);
}

// Shown and left: the event loop draws it when it runs, and OK closes it. While a modal dialog
// of the operator's is open, the box is the dialog's, which leaves it usable.
void QtMessageBox::Notice(const QString& text, const QString& caption) {
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr || parent == m_notice) {
        parent = m_parent;
    }
    QString shown = text;
    if (m_notice) {
        // The newest lines, as many as a screen shows.
        QStringList lines = m_notice->text().split('\n') + text.split('\n');
        // With 28 lines shown and 5 new ones, 33 lines lose their first 3. The limit applies only
        // when adding to an open notice; a first text is shown whole.
        if (lines.size() > kNoticeLines) {
            lines = lines.mid(lines.size() - kNoticeLines);
        }
        shown = lines.join('\n');
        // Same owner: only the text changes, so the box keeps the caption it was opened with.
        if (m_notice->parentWidget() == parent) {
            m_notice->setText(shown);
            return;
        }
        m_notice->close();  // under another window: its lines move to the new box
    }
    m_notice = new QMessageBox(QMessageBox::Warning, caption, shown, QMessageBox::Ok, parent);
    m_notice->setObjectName("notice");
    m_notice->setInformativeText("Korvane goes on supervising.");
    // Closing the box deletes it, which clears m_notice, so the next notice starts afresh without
    // the lines already acknowledged.
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    // Modality has to be set before show, as a change on a visible window does not take effect.
    m_notice->setWindowModality(Qt::NonModal);
    m_notice->show();
}

}  // namespace korvane
