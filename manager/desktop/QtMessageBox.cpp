/*
 * Puts up a box that blocks until it is answered and turns the pressed button into the manager's
 * own answer type. Show takes the buttons from kButtonSets, then runs the box or hands it to the
 * answerer if one is set. The result goes to AnswerOf together with the button set, because a box
 * closed without a button is answered differently for different sets.
 */
#include "desktop/QtMessageBox.h"

namespace korvane {

namespace {

struct ButtonSet {
    MessageBoxButtons buttons;
    QMessageBox::StandardButtons standard;
};

// Show adds no buttons for a set that is missing here, so a new MessageBoxButtons value needs its
// own row.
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
            // A value outside the cases above, such as NoButton (0), gives Ok for an Ok box, No
            // for YesNo, Abort for AbortRetryIgnore and Cancel for the rest.
            return buttons == MessageBoxButtons::Ok                 ? MessageBoxAnswer::Ok
                   : buttons == MessageBoxButtons::YesNo            ? MessageBoxAnswer::No
                   : buttons == MessageBoxButtons::AbortRetryIgnore ? MessageBoxAnswer::Abort
                                                                    : MessageBoxAnswer::Cancel;
    }
}

}  // namespace

MessageBoxAnswer QtMessageBox::Show(std::string_view text, std::string_view caption,
                                    MessageBoxButtons buttons) {
    QMessageBox box(m_parent);
    box.setWindowTitle(
        QString::fromStdString(std::string(caption.empty() ? m_programName : caption)));
    // The length is passed because a string_view need not end in a zero byte.
    box.setText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    for (const ButtonSet& set : kButtonSets) {
        if (set.buttons == buttons) {
            box.setStandardButtons(set.standard);
        }
    }
    box.setWindowModality(Qt::ApplicationModal);
    const int pressed = m_answerer ? m_answerer(box) : box.exec();
    return AnswerOf(pressed, buttons);
}

}  // namespace korvane
