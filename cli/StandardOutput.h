#pragma once

// Standard output for what a command prints: its list on stdout, and a failed write (a full
// disk, a closed pipe) kept rather than lost, so that the run ends by saying so instead of
// succeeding with rows missing. Later writes after a failure are skipped.

#include <string>
#include <string_view>

namespace cli {

// Opens /dev/null on each of the three standard streams the program was started without (closed
// by whoever started it), before anything else opens a file: otherwise the first file the
// program opens takes the stream's number, and what is meant for standard output would be
// written into it, a workbook being saved among them. Standard output keeps that it was closed,
// and its writes fail as they would have. Called first thing in main.
void keepStandardStreamsApart();

class StandardOutput
{
public:
    // `large`: the output is many large writes (not a terminal); their chunks then go to the file
    // as they are, past stdio's buffer, which would copy every byte once more. Anything stdio
    // holds goes first, so the order of what is written stays. Only one object may ask for it.
    explicit StandardOutput(bool large = false);

    void write(std::string_view text);

    // Writes what stdio holds, so that what comes before a line on stderr is out before it.
    void flush();

    // Writes what stdio holds. The empty text when every write went through, else why not.
    std::string finish();

    // finish(), telling a failure on stderr as "quillon-cli COMMAND: cannot write the list to
    // standard output: REASON". True when everything was written.
    bool finish(const char* command);

private:
    static constexpr std::size_t DirectSize = 16 * 1024;
    const bool m_large;
    std::string m_error;
};

} // namespace cli
