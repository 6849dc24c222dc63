/*
 * Writes a command's list to stdout and keeps the first failure in m_error, after which later
 * writes are skipped and finish reports it. Writes go through stdio's buffer. With `large`, a
 * write of at least DirectSize bytes (16 KiB) flushes stdio first and then goes straight to the
 * descriptor.
 */
#include "cli/StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli {
namespace {

// Set by keepStandardStreamsApart. Every StandardOutput made afterwards starts out failed with
// EBADF's text.
bool standardOutputClosed = false;

} // namespace

void keepStandardStreamsApart()
{
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        // Only a descriptor that fcntl rejects with EBADF is closed, and any other outcome leaves
        // the stream alone.
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is the stream's own.
        const int opened = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Another number means the stream's own number was not free, so the extra descriptor is
        // closed again.
        if (opened >= 0 && opened != stream)
            ::close(opened);
        if (stream == STDOUT_FILENO)
            standardOutputClosed = true;
    }
}

StandardOutput::StandardOutput(bool large) : m_large(large)
{
    if (standardOutputClosed)
        m_error = std::strerror(EBADF);
    // The small writes gather in stdio's buffer.
    static char buffer[1 << 18];
    // setvbuf needs its buffer to live as long as stdout is used, which is why the buffer is
    // static.
    if (large)
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void StandardOutput::write(std::string_view text)
{
    if (!m_error.empty())
        return;
    // A 10 KiB write always goes through fwrite, and a 20 KiB one does too unless `large` was
    // asked for.
    if (!m_large || text.size() < DirectSize) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
            m_error = std::strerror(errno);
        return;
    }
    if (std::fflush(stdout) != 0) {
        m_error = std::strerror(errno);
        return;
    }
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as a failure so that the loop cannot spin forever.
        if (n <= 0) {
            m_error = n < 0 ? std::strerror(errno) : "nothing written";
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void StandardOutput::flush()
{
    if (m_error.empty() && std::fflush(stdout) != 0)
        m_error = std::strerror(errno);
}

std::string StandardOutput::finish()
{
    // ferror also catches a failure that stdio recorded during earlier writes.
    if (m_error.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        m_error = std::strerror(errno);
    return m_error;
}

bool StandardOutput::finish(const char* command)
{
    const std::string error = finish();
    if (error.empty())
        return true;
    std::fprintf(stderr, "quillon-cli %s: cannot write the list to standard output: %s\n", command,
                 error.c_str());
    return false;
}

} // namespace cli
