// The ring control's four dialogs as windows: the active rings, the
// identity, the heartbeat and the ring chooser. Each is shown modeless and
// ends with the control's events (DialogDone or RingsSelected); what a
// dialog changes is saved to the control's settings section.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "ringaccess/RingControl.h"

class QComboBox;
class QLabel;
class QListWidget;
class QSpinBox;

namespace korvane {

// A dialog that says in a line of its own why it cannot save.
class SayingDialog : public QDialog {
    Q_OBJECT
  public:
    SayingDialog();
    QLabel* Message() const { return m_message; }

  protected:
    void Say(const QString& text);
    // Saves the control's settings; false (and said) when it cannot.
    bool Save(RingControl& control);
    QLabel* m_message;
};

// Active rings: which rings of the ring set Korvane reads.
class ActiveRingsDialog final : public SayingDialog {
    Q_OBJECT
  public:
    explicit ActiveRingsDialog(RingControl& control);
    QListWidget* Rings() const { return m_rings; }
    // Saves the choice; refuses an empty one.
    void accept() override;

  private:
    RingControl& m_control;
    QListWidget* m_rings;
};

// Identity: the module name and installation Korvane sends as.
class IdentityDialog final : public SayingDialog {
    Q_OBJECT
  public:
    explicit IdentityDialog(RingControl& control);
    QComboBox* ModuleName() const { return m_module; }
    QComboBox* Installation() const { return m_installation; }
    void accept() override;

  private:
    RingControl& m_control;
    QComboBox* m_module;
    QComboBox* m_installation;
};

// Heartbeat: its ring and interval; Korvane's process id shown.
class HeartbeatDialog final : public SayingDialog {
    Q_OBJECT
  public:
    HeartbeatDialog(RingControl& control, int32_t processId);
    QComboBox* Ring() const { return m_ring; }
    QSpinBox* Interval() const { return m_interval; }
    QLabel* ProcessId() const { return m_pid; }
    void accept() override;

  private:
    RingControl& m_control;
    QComboBox* m_ring;
    QSpinBox* m_interval;
    QLabel* m_pid;
};

// The ring chooser: several rings may be chosen; the current ones come
// preselected. Cancel keeps the current choice.
class RingChooserDialog final : public QDialog {
    Q_OBJECT
  public:
    RingChooserDialog(RingControl& control, const std::vector<std::string>& current,
                      const std::string& caption);
    QListWidget* Rings() const { return m_rings; }

  private:
    QListWidget* m_rings;
};

class RingDialogWindows final : public RingDialogs {
  public:
    void ShowHeartbeatDialog(RingControl& control, int32_t processId) override;
    void ShowIdentityDialog(RingControl& control) override;
    void ShowActiveRingsDialog(RingControl& control) override;
    void ChooseRings(RingControl& control, const std::vector<std::string>& current,
                     const std::string& caption) override;

    // The dialog open now, null when none.
    QDialog* Open() const { return m_open.get(); }
    // Closes the open dialog without its event (the program's end).
    void Close();

  private:
    void Present(std::unique_ptr<QDialog> dialog);
    std::unique_ptr<QDialog> m_open;
};

}  // namespace korvane
