// SetDirProps: the watched directory's limits, edited in the record itself.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <array>
#include <functional>
#include <memory>

#include "views/DirPropsForm.h"
#include "watch/WatchInterfaces.h"

class QCheckBox;
class QLabel;
class QRadioButton;

namespace korvane {

// A number box: only digits can be typed (every other character is dropped),
// Delete and Backspace erase; a text that is not a number reads "10".
class NumberBox final : public QLineEdit {
    Q_OBJECT
  public:
    explicit NumberBox(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class DirPropsDialog final : public QDialog, public PropertiesDialog {
    Q_OBJECT
  public:
    explicit DirPropsDialog(QWidget* parent = nullptr);

    // PropertiesDialog: shows the record and opens the dialog.
    void Open(std::shared_ptr<DirProperties> record) override;
    // The record to edit (cDirectory): LoadFromRecord.
    void SetDirectory(std::shared_ptr<DirProperties> record);

    // The page's answers.
    std::function<void()> onOk;
    std::function<void()> onCancel;

    QLineEdit* FileMask() const { return m_fileMask; }
    NumberBox* Number(DirPropsForm::Number which) const { return m_numbers[which]; }
    QCheckBox* Check(const char* name) const;
    QRadioButton* Archive(int style) const { return m_archive[static_cast<size_t>(style)]; }
    QLabel* LastProcessed() const { return m_lastProcessed; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Show(const DirPropsForm& form);
    DirPropsForm Read() const;
    void Ok();
    void Cancel();

    std::shared_ptr<DirProperties> m_record;
    QLineEdit* m_fileMask;
    QCheckBox* m_includeDirectories;
    QCheckBox* m_notify;
    QCheckBox* m_dirSpace;
    QCheckBox* m_driveSpace;
    QCheckBox* m_fileNumber;
    QCheckBox* m_fileAge;
    std::array<QRadioButton*, 3> m_archive{};
    std::array<NumberBox*, 7> m_numbers{};
    QLabel* m_lastProcessed;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace korvane
