/*
 * Writes the lines of a walk to a file, a device or standard output and keeps the first failure.
 * Open picks the stream, BeginWalk lets lines through, both line writers hand their bytes to Put,
 * and EndWalk flushes and counts the walk. FInWalk gates the writers, so lines outside a walk are
 * ignored. A failure outlives Close and is forgotten only by the next Open.
 */
#include "WalkRecord.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool TWalkRecord::Open(const QString &path, QString &error) {
    Close();
    // Reset after Close, which may itself set the failure while it flushes the earlier record.
    FFailed = false;
    FError.clear();
    FWalks = 0;
    if (path == QLatin1String("-")) {
        FFile = stdout;
        FOwned = false;
        FPath = path;
        return true;
    }
    // Not opened with truncation: "/dev/stdout" may stand for a file that a
    // script has already written its header to. Only a plain file is emptied.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // From here the stream owns the descriptor and fclose ends both; if fdopen fails, the
    // descriptor must still be closed by hand.
    FFile = ::fdopen(fd, "w");
    if (!FFile) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    FOwned = true;
    FPath = path;
    return true;
}

bool TWalkRecord::Close(QString *error) {
    FInWalk = false;
    if (FFile) {
        const bool flushed = std::fflush(FFile) == 0;
        if (!flushed && !FFailed) {
            FFailed = true;
            FError = QString::fromLocal8Bit(std::strerror(errno));
        }
        // The FFailed test stands last, so that an owned stream is closed even after an earlier
        // failure.
        if (FOwned && std::fclose(FFile) != 0 && !FFailed) {
            FFailed = true;
            FError = QString::fromLocal8Bit(std::strerror(errno));
        }
        FFile = nullptr;
    }
    if (error) *error = FError;
    return !FFailed;
}

void TWalkRecord::EndWalk() {
    if (!FInWalk) return;
    FInWalk = false;
    // A walk counts only once its lines are flushed; after a failed Put, FInWalk is already false
    // and this point is not reached.
    if (std::fflush(FFile) != 0 && !FFailed) {
        FFailed = true;
        FError = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!FFailed) ++FWalks;
}

void TWalkRecord::Put(const char *data, size_t size) {
    if (std::fwrite(data, 1, size, FFile) == size && std::fputc('\n', FFile) != EOF) return;
    FFailed = true;
    FInWalk = false;
    FError = QString::fromLocal8Bit(std::strerror(errno));
}

void TWalkRecord::WriteLine(const QString &text) {
    if (!FInWalk) return;
    const QByteArray utf8 = text.toUtf8();
    Put(utf8.constData(), size_t(utf8.size()));
}

void TWalkRecord::WriteLatin1Line(const std::string &latin1) {
    if (!FInWalk) return;
    // Most lines are plain ASCII, which is already UTF-8.
    if (std::all_of(latin1.begin(), latin1.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        Put(latin1.data(), latin1.size());
        return;
    }
    // The byte 0xE9, for example, goes out as the two bytes C3 A9.
    WriteLine(QString::fromLatin1(latin1.data(), qsizetype(latin1.size())));
}
