// Message boxes of the desktop program with the texts and buttons the manager
// asks for. A notice (a box with OK alone) never waits: it is shown without
// blocking anything, and the notices that come while one is open are added to
// it, so that a problem met while loading (read before the event loop runs)
// or from a timer never holds up the load or supervision until someone
// presses OK. A question (more than one button) is the operator's own doing,
// and waits for the answer in a modal box.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <string>

#include "foundations/MessageBox.h"

class QWidget;

namespace korvane {

class QtMessageBox final : public MessageBox {
  public:
    // Answers in place of the operator (tests): gets the box as it would be
    // shown and returns the button pressed.
    using Answerer = std::function<QMessageBox::StandardButton(QMessageBox&)>;

    explicit QtMessageBox(std::string programName = "qzKorvane")
        : m_programName(std::move(programName)) {}
    ~QtMessageBox() override;
    QtMessageBox(const QtMessageBox&) = delete;
    QtMessageBox& operator=(const QtMessageBox&) = delete;

    MessageBoxAnswer Show(std::string_view text, std::string_view caption = {},
                          MessageBoxButtons buttons = MessageBoxButtons::Ok) override;

    void SetParent(QWidget* parent) { m_parent = parent; }
    // The caption of a box shown without one.
    void SetProgramName(std::string name) { m_programName = std::move(name); }
    void SetAnswerer(Answerer answerer) { m_answerer = std::move(answerer); }
    // The notice box on the screen, or null.
    QMessageBox* OpenNotice() const { return m_notice.data(); }

  private:
    void Notice(const QString& text, const QString& caption);

    std::string m_programName;
    QWidget* m_parent = nullptr;
    Answerer m_answerer;
    QPointer<QMessageBox> m_notice;
};

}  // namespace korvane
