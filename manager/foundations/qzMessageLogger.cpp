/*
 * Formats log messages into tab-separated lines and appends each to a file chosen by the calendar
 * day of the message time. A message passes the level filter, becomes one line, and is either held
 * while the file stem is empty or handed to Write, which falls back to standard error when
 * appending fails. Setting the stem replays the held lines through the same Write. The cached path
 * is shared state: setters for stem and directory clear it so that the next line builds a new one.
 */
#include "foundations/qzMessageLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// Appends the text with one write, so that lines of other writers to the
// same file never interleave with it. 0 when it was written, else the error.
int Append(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    // A write may take only part of the text, so the loop drops what was taken and goes on with
    // the rest; an interrupted call is simply repeated.
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // The error is copied before close, which could overwrite errno. A write of zero bytes
            // sets no errno, so EIO stands in and the loop cannot spin forever.
            error = written < 0 ? errno : EIO;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    close(fd);
    return error;
}

void ToStandardError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

qzMessageLogger::~qzMessageLogger() {
    if (m_held.empty()) {
        return;
    }
    ToStandardError("korvane: the log file never got its name; its lines were:\n");
    for (const auto& [time, line] : m_held) {
        ToStandardError(line);
    }
}

void qzMessageLogger::InsertBlankLine() {
    Append(DatedLogPath(m_clock.Now()), " \t \t \t \n");
}

void qzMessageLogger::WriteLogMessage(int16_t level, const DateTime& time, std::string_view source,
                                      int32_t code, std::string_view text) {
    if (level < m_levelToLog) {
        return;
    }
    std::string line = time.Text();
    line.append("\t").append(source).append("\t").append(FiveDigitCode(code)).append("\t");
    line.append(ShortenedText(text)).append("\n");
    if (!m_filename.empty()) {
        Write(time, line);
    } else if (m_held.size() < kMaxHeldLines) {
        m_held.emplace_back(time, std::move(line));
    } else {
        ToStandardError(line);
    }
}

void qzMessageLogger::Write(const DateTime& time, const std::string& line) {
    // An equal time means the same day and so the same path; the empty path is how SetFilename and
    // SetLogdir force a rebuild even then.
    if (!(time == m_currentLogTime) || m_currentLogPath.empty()) {
        m_currentLogPath = DatedLogPath(time);
        m_currentLogTime = time;
    }
    const int error = Append(m_currentLogPath, line);
    // m_failing still tells of the previous line here, so three failed lines in a row give one
    // notice and three lines on standard error, and the next success gives one notice of recovery.
    if (error != 0 && !m_failing) {
        ToStandardError("korvane: cannot write the log file " + m_currentLogPath + ": " +
                        std::strerror(error) +
                        "; log lines go to standard error until it can be written\n");
    } else if (error == 0 && m_failing) {
        ToStandardError("korvane: the log file " + m_currentLogPath + " is written again\n");
    }
    m_failing = error != 0;
    if (m_failing) {
        ToStandardError(line);
    }
}

void qzMessageLogger::SetFilename(std::string filename) {
    m_filename = std::move(filename);
    m_currentLogPath.clear();
    if (m_filename.empty()) {
        return;
    }
    // Each held line keeps its own time, so lines held across midnight go to two different files.
    std::vector<std::pair<DateTime, std::string>> held = std::move(m_held);
    m_held.clear();
    for (const auto& [time, line] : held) {
        Write(time, line);
    }
}

std::string qzMessageLogger::BackupFile() {
    return korvane::BackupFile(DatedLogPath(m_clock.Now()), m_messageBox);
}

void qzMessageLogger::LetFileName(std::string_view name, uint8_t number) {
    SetFilename(std::string(name) + std::to_string(number) + ".log_");
}

void qzMessageLogger::SetLogdir(std::string_view logdir) {
    const std::size_t first = logdir.find_first_not_of(' ');
    // For example "  /var/log/ " becomes "/var/log". A lone "/" becomes empty, and DatedLogPath
    // then still yields a path under the root.
    logdir = first == std::string_view::npos
                 ? std::string_view()
                 : logdir.substr(first, logdir.find_last_not_of(' ') - first + 1);
    if (!logdir.empty() && logdir.back() == '/') {
        logdir.remove_suffix(1);
    }
    m_logdir = logdir;
    m_currentLogPath.clear();  // the next line builds its path in the new directory
}

std::string qzMessageLogger::DatedLogPath(const DateTime& time) const {
    return m_logdir + "/" + m_filename + time.Text(DateTimeFormat::Yyyymmdd);
}

std::string qzMessageLogger::FiveDigitCode(int32_t code) {
    // The sum is made in 64 bits because the largest codes would overflow 32. Code 123456 gives
    // 223456 and so "23456".
    const std::string text = std::to_string(static_cast<long long>(code) + 100000);
    if (text.size() >= 5) {
        return text.substr(text.size() - 5);
    }
    return std::string(5 - text.size(), '0') + text;  // only codes below -99999 come out short
}

MessageBoxAnswer LoggingMessageBox::Show(std::string_view text, std::string_view caption,
                                         MessageBoxButtons buttons) {
    std::string line(caption);
    line.append(caption.empty() ? "" : ": ").append(text);
    line = ShortenedText(line);
    // The level filter applies to this call alone; the text reaches standard error below even when
    // the log drops it.
    m_logger.WriteLogMessage(5, m_source, -1, line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return DefaultAnswer(buttons);
}

}  // namespace korvane
