// Message boxes of the desktop program: modal QMessageBoxes with the texts
// and buttons the manager asks for.
#pragma once

#include <QMessageBox>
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

    MessageBoxAnswer Show(std::string_view text, std::string_view caption = {},
                          MessageBoxButtons buttons = MessageBoxButtons::Ok) override;

    void SetParent(QWidget* parent) { m_parent = parent; }
    // The caption of a box shown without one.
    void SetProgramName(std::string name) { m_programName = std::move(name); }
    void SetAnswerer(Answerer answerer) { m_answerer = std::move(answerer); }

  private:
    std::string m_programName;
    QWidget* m_parent = nullptr;
    Answerer m_answerer;
};

}  // namespace korvane
