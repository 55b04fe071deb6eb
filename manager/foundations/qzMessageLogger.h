// The program's log: one line per message, appended to a file of the log
// directory that changes with every calendar day of the message time,
// named stem + "yyyymmdd" (qzKorvane3.log_20030322). Each line is
//   time <tab> source <tab> five-digit code <tab> text
// with the time as the general date-time text; a text longer than
// kLongestShownText is shortened. Writing never fails outward.
// Lines written before the file has its name are held and written, with
// their own times, once it has one; a line that cannot be written (missing
// or read-only directory) goes to standard error instead, so none is lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundations/Clock.h"
#include "foundations/DateTime.h"
#include "foundations/MessageBox.h"

namespace korvane {

class qzMessageLogger {
  public:
    // The clock dates the file that InsertBlankLine and BackupFile act on; the
    // box, when given, reports a missing file to BackupFile.
    explicit qzMessageLogger(const Clock& clock, MessageBox* messageBox = nullptr)
        : m_clock(clock), m_messageBox(messageBox) {}
    // Lines still held (the file never got its name) go to standard error.
    ~qzMessageLogger();
    qzMessageLogger(const qzMessageLogger&) = delete;
    qzMessageLogger& operator=(const qzMessageLogger&) = delete;

    int16_t Critical() const { return 3; }
    int16_t Warning() const { return 2; }
    int16_t Notice() const { return 1; }

    // Appends the separator line " \t \t \t " to today's file.
    void InsertBlankLine();

    // Messages below this level are not written; 1 at first, no range check.
    int16_t LevelToLog() const { return m_levelToLog; }
    void SetLevelToLog(int16_t level) { m_levelToLog = level; }

    void WriteLogMessage(int16_t level, const DateTime& time, std::string_view source, int32_t code,
                         std::string_view text);
    // The same, stamped with the clock's time.
    void WriteLogMessage(int16_t level, std::string_view source, int32_t code,
                         std::string_view text) {
        WriteLogMessage(level, m_clock.Now(), source, code, text);
    }

    // Copies today's file to its next numbered backup name and returns that
    // name; empty when there is no file today (with a message box) or the
    // copy fails.
    std::string BackupFile();

    // The stem of the file names, for example qzKorvane1.log_. Giving the
    // first one writes the lines held until then.
    const std::string& Filename() const { return m_filename; }
    void SetFilename(std::string filename);
    // Stem = name + the number in decimal + ".log_".
    void LetFileName(std::string_view name, uint8_t number);
    // How many lines wait for the file's name.
    std::size_t HeldLines() const { return m_held.size(); }

    // Stored without blanks at either end and without one trailing "/".
    const std::string& Logdir() const { return m_logdir; }
    void SetLogdir(std::string_view logdir);

    // Logdir + "/" + stem + the time's "yyyymmdd".
    std::string DatedLogPath(const DateTime& time) const;
    // The file the last written message went to; empty at first.
    const std::string& CurrentLogPath() const { return m_currentLogPath; }
    const DateTime& CurrentLogTime() const { return m_currentLogTime; }

    // The code as five characters: the last five of (code + 100000) in
    // decimal, so 6000 is "06000" and -1 is "99999" (padded with zeros in
    // front should the text be shorter).
    static std::string FiveDigitCode(int32_t code);

    // Held lines beyond this many go to standard error at once.
    static constexpr std::size_t kMaxHeldLines = 10000;

  private:
    void Write(const DateTime& time, const std::string& line);

    const Clock& m_clock;
    MessageBox* m_messageBox;
    int16_t m_levelToLog = 1;
    std::vector<std::pair<DateTime, std::string>> m_held;
    bool m_failing = false;  // the last line went to standard error
    std::string m_filename;
    std::string m_logdir;
    std::string m_currentLogPath;
    DateTime m_currentLogTime;
};

// A message box without an operator: the text goes to the log (level 5,
// code -1) and to standard error, and the box takes its first button.
class LoggingMessageBox final : public MessageBox {
  public:
    LoggingMessageBox(qzMessageLogger& logger, std::string source)
        : m_logger(logger), m_source(std::move(source)) {}

    MessageBoxAnswer Show(std::string_view text, std::string_view caption = {},
                          MessageBoxButtons buttons = MessageBoxButtons::Ok) override;

  private:
    qzMessageLogger& m_logger;
    std::string m_source;
};

}  // namespace korvane
