// The remote status server's settings window: the keys of its section with
// the values the server takes. A value it would not take is refused in the
// window and never saved; saving rewrites that section only. Closing calls
// back, and the server applies what changed.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <string>

#include "core/ipserver/IpServer.h"

class QLabel;
class QLineEdit;

namespace korvane {

class IpServerSettingsWindow final : public QDialog {
    Q_OBJECT
  public:
    IpServerSettingsWindow(std::string settingsFile, std::string section);

    // The edit of one key (Port, BindAddress, AllowedClients, MaxClients,
    // MaxRequestBytes, IdleSeconds).
    QLineEdit* Field(const std::string& key) const { return m_fields.at(key); }
    QLabel* Message() const { return m_message; }
    // Checks every value and writes the section; false (and the reason
    // shown) when a value is refused or the file cannot be written.
    bool Save();
    void accept() override;

    // The server's hook: opens one window and calls closed when it ends.
    static IpServer::SettingsWindow Opener();
    // Closes the open windows of Opener without their callbacks (the
    // program's end: the server they call back goes before them).
    static void CloseAll();

  private:
    std::string m_settingsFile;
    std::string m_section;
    std::map<std::string, QLineEdit*> m_fields;
    QLabel* m_message;
};

}  // namespace korvane
