// File and system-log wrappers that name the call that failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vocaro_helpers.h"

namespace {

// Hands out a pointer into the constant VO_CallNames table, so the caller has nothing to free. It
// makes no library call and therefore leaves errno as the failing call set it, which VO_ReadFile
// relies on.
void SetCall(const char** call, VoCallId id) {
    if (call != nullptr) {
        *call = VO_CallNames[id];
    }
}

// Whole-file lock request.
struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // Start 0 with length 0 means "to the end of the file, however far it grows", so bytes
    // appended later are covered too.
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

extern "C" int VO_OpenFile(const char* path, int flags, int mode, int options, long* size,
                           const char** call) {
    SetCall(call, VO_CALL_NONE);
    int fd = open(path, flags, static_cast<mode_t>(mode));
    if (fd < 0) {
        SetCall(call, VO_CALL_OPEN);
        return -1;
    }
    static const int kStandard[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    int standard = -1;
    for (int i = 0; i < 3; ++i) {
        // VO_OPEN_STDIN << i gives 0x1, 0x2 and 0x4, the three standard-descriptor options in the
        // order of kStandard.
        if ((options & (VO_OPEN_STDIN << i)) == 0) {
            continue;
        }
        // open can itself return a standard descriptor when that one was closed before, and then
        // there is nothing to duplicate.
        if (fd != kStandard[i] && dup2(fd, kStandard[i]) < 0) {
            // close may overwrite errno, so the value from dup2 is kept for the caller.
            int saved = errno;
            close(fd);
            errno = saved;
            SetCall(call, VO_CALL_DUP2);
            return -1;
        }
        // The first standard descriptor asked for is the one VO_OPEN_USE_STD returns: with the
        // stdout and stderr options both set it is 1.
        if (standard < 0) {
            standard = kStandard[i];
        }
    }
    if ((options & VO_OPEN_USE_STD) && standard >= 0 && fd != standard) {
        close(fd);
        fd = standard;
    }
    // The lock comes after the close above on purpose: a process loses its record locks on a file
    // as soon as it closes any descriptor of that file. F_WRLCK also needs a descriptor opened for
    // writing.
    if (options & VO_OPEN_LOCK) {
        struct flock lock = WholeFile(F_WRLCK);
        if (fcntl(fd, F_SETLK, &lock) < 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            SetCall(call, VO_CALL_FCNTL_SETLK_WRLCK);
            return -1;
        }
    }
    // A failure here shows only in call; the descriptor is still returned.
    if ((options & VO_OPEN_CLOEXEC) && fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        SetCall(call, VO_CALL_FCNTL_SETFD_CLOEXEC);
    }
    if ((options & VO_OPEN_SIZE) && size != nullptr) {
        struct stat st;
        *size = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    }
    return fd;
}

extern "C" int VO_CloseFile(int* fd, int options, const char** call) {
    SetCall(call, VO_CALL_NONE);
    if (fd == nullptr || *fd == -1) {
        return 0;
    }
    if (options & VO_CLOSE_UNLOCK) {
        struct flock lock = WholeFile(F_UNLCK);
        // A failed unlock does not stop the close, so the return can be 0 while call names the
        // unlock.
        if (fcntl(*fd, F_SETLK, &lock) < 0) {
            SetCall(call, VO_CALL_FCNTL_SETLK_UNLCK);
        }
    }
    if (close(*fd) < 0) {
        SetCall(call, VO_CALL_CLOSE);
        return -1;
    }
    *fd = -1;
    return 0;
}

extern "C" long VO_ReadFile(int fd, void* buffer, long count, const char** call) {
    SetCall(call, VO_CALL_NONE);
    ssize_t n = read(fd, buffer, static_cast<size_t>(count));
    if (n < 0) {
        SetCall(call, VO_CALL_READ);
        // End of file returns 0 as well but leaves the empty call name, so call tells it apart
        // from a read that would block.
        return errno == EAGAIN ? 0 : -1;
    }
    return static_cast<long>(n);
}

extern "C" long VO_WriteFile(int fd, const void* buffer, long count, const char** call) {
    SetCall(call, VO_CALL_NONE);
    // The count can be smaller than asked for, so the caller has to compare it.
    ssize_t n = write(fd, buffer, static_cast<size_t>(count));
    if (n < 0) {
        SetCall(call, VO_CALL_WRITE);
        return -1;
    }
    return static_cast<long>(n);
}

extern "C" long VO_SeekFile(int fd, long offset, int origin, const char** call) {
    SetCall(call, VO_CALL_NONE);
    off_t at = lseek(fd, static_cast<off_t>(offset), origin);
    if (at < 0) {
        SetCall(call, VO_CALL_LSEEK);
        return -1;
    }
    return static_cast<long>(at);
}

extern "C" int VO_TruncateFile(int fd, const char** call) {
    SetCall(call, VO_CALL_NONE);
    // The file offset does not move. A later write without a seek to 0 would start at the old
    // offset and leave a gap of zeros before it.
    if (ftruncate(fd, 0) < 0) {
        SetCall(call, VO_CALL_FTRUNCATE);
        return -1;
    }
    return 0;
}

extern "C" int VO_SyncFile(int fd, const char** call) {
    SetCall(call, VO_CALL_NONE);
    if (fsync(fd) < 0) {
        SetCall(call, VO_CALL_FSYNC);
        return -1;
    }
    return 0;
}

extern "C" int VO_DeleteFile(const char* path, const char** call) {
    SetCall(call, VO_CALL_NONE);
    if (unlink(path) < 0 && errno != ENOENT) {
        SetCall(call, VO_CALL_UNLINK);
        return -1;
    }
    return 0;
}

extern "C" int VO_RenameFile(const char* old_path, const char* new_path, const char** call) {
    SetCall(call, VO_CALL_NONE);
    // rename(2) replaces new_path atomically; removing it first would lose it
    // whenever the rename then fails.
    if (rename(old_path, new_path) < 0) {
        SetCall(call, VO_CALL_RENAME);
        return -1;
    }
    return 0;
}

extern "C" int VO_FileExists(const char* path) {
    struct stat st;
    // Every stat failure gives -1, including a directory on the path that may not be searched.
    if (path == nullptr || stat(path, &st) < 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode);
}

extern "C" void WriteSyslog(void* /*unused*/, const char* identity, int line_type,
                            const char* text) {
    int priority = LOG_INFO;
    if (line_type == VO_LINE_ERROR) {
        priority = LOG_ERR;
    } else if (line_type == VO_LINE_WARN) {
        priority = LOG_WARNING;
    }
    std::string entry;
    if (line_type >= 0 && line_type < VO_LINE_TYPES) {
        entry = std::string(SktLineIDs[line_type]) + " ";
    }
    entry += text != nullptr ? text : "";
    // glibc keeps the identity pointer instead of a copy, so identity must stay valid until
    // closelog.
    openlog(identity, LOG_PID | LOG_NDELAY | LOG_NOWAIT, LOG_DAEMON);
    // The text is data, never a format.
    syslog(priority, "%s", entry.c_str());
    closelog();
}
