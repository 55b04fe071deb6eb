// qzChooseDir: a drive, a directory or a file, picked from the mounted file
// systems' folders.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "views/ChooseDir.h"
#include "watch/WatchInterfaces.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace korvane {

class ChooseDirDialog final : public QDialog, public DirectoryChooser {
    Q_OBJECT
  public:
    // `drives` lists the drive list's entries (the mount points when empty).
    ChooseDirDialog(MessageBox& box, QWidget* parent = nullptr,
                    std::vector<std::string> drives = {}, const std::string& start = {});

    // DirectoryChooser: opens with a choice mode and a caption.
    void Open(int choice, const std::string& caption) override;
    void Close() override { hide(); }

    ChooseDir& Model() { return *m_model; }
    // The answers: Ok with drive, directory and file; Cancel.
    std::function<void(const ChooseDir::Answer&)> onOk;
    std::function<void()> onCancel;

    QLineEdit* ChoiceBox() const { return m_choice; }
    QComboBox* DriveList() const { return m_drives; }
    QListWidget* DirectoryList() const { return m_directories; }
    QListWidget* FileList() const { return m_files; }
    QPushButton* OkButton() const { return m_ok; }

    // The entry of the directory list that opens the folder above.
    static constexpr const char* kParentEntry = "..";

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Refresh();
    void OpenEntry(const QString& entry);

    std::vector<std::string> m_driveEntries;
    std::unique_ptr<ChooseDir> m_model;
    QLineEdit* m_choice;
    QComboBox* m_drives;
    QListWidget* m_directories;
    QListWidget* m_files;
    QPushButton* m_ok;
    bool m_refreshing = false;
};

}  // namespace korvane
