// ActiveModuleProps: everything known about one module, following its record.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "views/ModuleProperties.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace korvane {

class ModulePropsWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit ModulePropsWindow(const NameTables& names, QWidget* parent = nullptr);

    // Binds the window to a module record (nullptr releases it).
    void Module(qzGeneralProps* module);
    ModuleProperties& Model() { return m_model; }

    // "Return".
    std::function<void()> onOk;

    QLabel* Label(const char* name) const;
    QGroupBox* LastMessageFrame() const { return m_frame; }
    QPushButton* ReturnButton() const { return m_return; }
    QTimer& LastMessageTimer() { return m_lastMessage; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Show();

    ModuleProperties m_model;
    QTimer m_lastMessage;
    QGroupBox* m_frame;
    QPushButton* m_return;
};

}  // namespace korvane
