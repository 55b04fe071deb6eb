#include "foundations/qzMessageLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// Appends the text with one write, so that lines of other writers to the
// same file never interleave with it; any failure is ignored.
void AppendQuietly(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    close(fd);
}

}  // namespace

void qzMessageLogger::InsertBlankLine() {
    AppendQuietly(DatedLogPath(m_clock.Now()), " \t \t \t \n");
}

void qzMessageLogger::WriteLogMessage(int16_t level, const DateTime& time, std::string_view source,
                                      int32_t code, std::string_view text) {
    if (level < m_levelToLog) {
        return;
    }
    if (!(time == m_currentLogTime) || m_currentLogPath.empty()) {
        m_currentLogPath = DatedLogPath(time);
        m_currentLogTime = time;
    }
    std::string line = time.Text();
    line.append("\t").append(source).append("\t").append(FiveDigitCode(code)).append("\t");
    line.append(ShortenedText(text)).append("\n");
    AppendQuietly(m_currentLogPath, line);
}

std::string qzMessageLogger::BackupFile() {
    return korvane::BackupFile(DatedLogPath(m_clock.Now()), m_messageBox);
}

void qzMessageLogger::LetFileName(std::string_view name, uint8_t number) {
    m_filename = std::string(name) + std::to_string(number) + ".log_";
}

void qzMessageLogger::SetLogdir(std::string_view logdir) {
    const std::size_t first = logdir.find_first_not_of(' ');
    logdir = first == std::string_view::npos
                 ? std::string_view()
                 : logdir.substr(first, logdir.find_last_not_of(' ') - first + 1);
    if (!logdir.empty() && logdir.back() == '/') {
        logdir.remove_suffix(1);
    }
    m_logdir = logdir;
}

std::string qzMessageLogger::DatedLogPath(const DateTime& time) const {
    return m_logdir + "/" + m_filename + time.Text(DateTimeFormat::Yyyymmdd);
}

std::string qzMessageLogger::FiveDigitCode(int32_t code) {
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
    m_logger.WriteLogMessage(5, m_source, -1, line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return DefaultAnswer(buttons);
}

}  // namespace korvane
