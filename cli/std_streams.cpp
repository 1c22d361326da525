#include "cli/std_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "cli/host_texts.h"

namespace tolvan::cli {

bool ensureStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open returns the lowest free descriptor: this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

int finishStandardStreams(int status, int failureStatus)
{
    // A write that failed during the run left the error flag; the reason is
    // known only when this flush or the close fails too.
    bool outFailed = std::ferror(stdout) != 0;
    int reason = 0;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        outFailed = true;
        reason = errno;
    }
    // The close is where some file systems first report a full disk.
    errno = 0;
    if (std::fclose(stdout) != 0) {
        outFailed = true;
        if (reason == 0)
            reason = errno;
    }
    if (outFailed) {
        std::fprintf(stderr, kOutputFailed, reason != 0 ? std::strerror(reason) : kWriteFailed);
        std::fputc('\n', stderr);
    }
    // Standard error is unbuffered: any failed write of the run is flagged.
    const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr) != 0;
    if (!outFailed && !errFailed)
        return status;
    return status != 0 ? status : failureStatus;
}

}  // namespace tolvan::cli
