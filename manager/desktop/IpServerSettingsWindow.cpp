/*
 * Shows the server's settings as a form of text edits and writes them back. The constructor fills
 * the edits from the section in the file; Save checks each of them, collects the values in a map
 * and writes only when all have passed. The dialog's accept runs through Save, so a refused value
 * or a failed write leaves the window open. Opener's windows run their callback on finished,
 * whether they were saved or cancelled, and CloseAll cuts that connection before it deletes them.
 */
#include "desktop/IpServerSettingsWindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <vector>

#include "core/ipserver/IpServerSettings.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

constexpr const char* kBindAddress = "BindAddress";
constexpr const char* kAllowedClients = "AllowedClients";

std::string Std(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Compared without regard to case, so that a line "port=..." in the file counts as ours and Save
// replaces it instead of leaving it beside the new "Port=" line.
bool IsOurKey(std::string_view key) {
    for (const IpServerWholeKey& whole : IpServerWholeKeys()) {
        if (EqualsNoCase(key, whole.name)) {
            return true;
        }
    }
    return EqualsNoCase(key, kBindAddress) || EqualsNoCase(key, kAllowedClients);
}

}  // namespace

IpServerSettingsWindow::IpServerSettingsWindow(std::string settingsFile, std::string section)
    : m_settingsFile(std::move(settingsFile)), m_section(std::move(section)) {
    setObjectName("frmIpServerSettings");
    setWindowTitle("Remote status server");
    IniFile file;
    file.SetFilename(m_settingsFile);
    std::vector<std::string> problems;
    const IpServerSettings current = ReadIpServerSettings(file, m_section, problems);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto add = [&](const std::string& key, const QString& value, const QString& hint) {
        auto* edit = new QLineEdit(value, this);
        edit->setObjectName(QString::fromStdString("txt" + key));
        edit->setToolTip(hint);
        form->addRow(QString::fromStdString(key), edit);
        m_fields[key] = edit;
    };
    // The first whole-number key has to be the port: it opens the form, the two address keys
    // follow, and subspan(1) below adds the rest without repeating it.
    const IpServerWholeKey& port = IpServerWholeKeys()[0];
    add(port.name, QString::number(current.*port.value),
        QString("%1 to %2; 0 takes any free port").arg(port.low).arg(port.high));
    add(kBindAddress, QString::fromStdString(current.bindAddress),
        "an IPv4 or IPv6 address; 0.0.0.0 listens on every interface");
    QString allowed;
    for (const std::string& entry : current.allowedClients) {
        allowed += (allowed.isEmpty() ? "" : " ") + QString::fromStdString(entry);
    }
    add(kAllowedClients, allowed, "addresses or networks (address/prefix), separated by blanks");
    for (const IpServerWholeKey& key : IpServerWholeKeys().subspan(1)) {
        add(key.name, QString::number(current.*key.value),
            QString("%1 to %2").arg(key.low).arg(key.high));
    }
    layout->addLayout(form);
    m_message = new QLabel(this);
    m_message->setObjectName("lblMessage");
    m_message->setStyleSheet("color: #c00000;");
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool IpServerSettingsWindow::Save() {
    std::map<std::string, std::string> values;
    for (const IpServerWholeKey& key : IpServerWholeKeys()) {
        const std::string text = Std(m_fields.at(key.name)->text().trimmed());
        int value = 0;
        if (!ParseIpServerWhole(key, text, value)) {
            m_message->setText(QString("%1 must be a whole number from %2 to %3.")
                                   .arg(key.name)
                                   .arg(key.low)
                                   .arg(key.high));
            m_fields.at(key.name)->setFocus();
            return false;
        }
        // Saved from the parsed number, not from the text as it was typed.
        values[key.name] = std::to_string(value);
    }
    const std::string bind = Std(m_fields.at(kBindAddress)->text().trimmed());
    if (!IsIpAddress(bind)) {
        m_message->setText("BindAddress must be an IPv4 or IPv6 address, such as 127.0.0.1.");
        return false;
    }
    values[kBindAddress] = bind;
    std::string allowed;
    const QStringList entries = m_fields.at(kAllowedClients)
                                    ->text()
                                    .split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        m_message->setText("AllowedClients needs at least one address or network.");
        return false;
    }
    for (const QString& entry : entries) {
        if (!IsClientNetwork(Std(entry))) {
            m_message->setText("AllowedClients: " + entry +
                               " is not an address or a network such as 192.168.1.0/24.");
            return false;
        }
        if (!allowed.empty()) {
            allowed.push_back(' ');  // not a short literal: GCC 12 warns falsely of -Wrestrict
        }
        allowed += Std(entry);
    }
    values[kAllowedClients] = allowed;

    // Our keys anew, other lines of the section as they were.
    IniFile file;
    // The section is read again here, so that other lines changed while the window was open are
    // kept.
    file.SetFilename(m_settingsFile);
    std::vector<std::string> old;
    file.GetProfileSection(m_section, old);
    // Entry 0 is a place holder; the section's lines count from 1, as in the loop over the old
    // lines below.
    std::vector<std::string> lines{""};
    // This list must name every key of IpServerWholeKeys. IsOurKey drops the old line of a key
    // missing here and no new one is written; a name that is not in values makes at() throw.
    for (const char* key :
         {"Port", kBindAddress, kAllowedClients, "MaxClients", "MaxRequestBytes", "IdleSeconds"}) {
        lines.push_back(std::string(key) + "=" + values.at(key));
    }
    for (size_t i = 1; i < old.size(); ++i) {
        const size_t equals = old[i].find('=');
        // Lines without a key stay, as do foreign keys. "Port = 5" is trimmed to "Port" and
        // dropped, while "; Port=5" has the key "; Port" and stays.
        if (equals == std::string::npos || equals == 0 ||
            !IsOurKey(TrimBlanks(std::string_view(old[i]).substr(0, equals)))) {
            lines.push_back(old[i]);
        }
    }
    if (file.WriteProfileSection(m_section, lines) == 0) {
        m_message->setText("The settings could not be written to " +
                           QString::fromStdString(m_settingsFile) + ".");
        return false;
    }
    m_message->clear();
    return true;
}

void IpServerSettingsWindow::accept() {
    if (Save()) {
        QDialog::accept();
    }
}

IpServer::SettingsWindow IpServerSettingsWindow::Opener() {
    return [](const std::string& settingsFile, const std::string& section,
              std::function<void()> closed) {
        auto* window = new IpServerSettingsWindow(settingsFile, section);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Accepting and rejecting both end in finished, so closed runs once the dialog ends either
        // way. The window is not modal: the opener returns at once, and WA_DeleteOnClose frees the
        // window later.
        QObject::connect(window, &QDialog::finished, window, [closed] { closed(); });
        window->show();
        window->raise();
        window->activateWindow();
    };
}

void IpServerSettingsWindow::CloseAll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<IpServerSettingsWindow*>(widget)) {
            // The callback is connected with the window itself as receiver, so this removes it
            // before the window goes. The loop runs over a list of its own, which the deletion
            // does not change.
            window->disconnect(window);
            delete window;
        }
    }
}

}  // namespace korvane
