// Helpers shared by the tests: temporary folders, environment variables set for
// the length of a test, small files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder, ending in "/".
    const std::string& path() const { return path_; }
    // path() + name.
    std::string operator/(std::string_view name) const { return path_ + std::string(name); }

private:
    std::string path_;
};

// Sets (or unsets, with nullptr) environment variables and restores them at the
// end; the programs' switches (os/switches.h) are read again each time.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* name, const char* value);

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

void writeFile(const std::string& path, std::string_view contents);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// A named pipe made at path, its reading end held open so that a program's
// open for writing does not wait: what the program writes, up to the pipe's
// 64 kB, is there to read once it has finished.
class PipeReader {
public:
    explicit PipeReader(const std::string& path);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::string contents();  // everything written so far
    bool stillAPipe() const;  // path is still the pipe, not a file put over it
private:
    std::string path_;
    int fd_ = -1;
};

// Bytes of a CP850 text written as UTF-8 in a test source, e.g. cp850("PÀGINA"),
// converted by the C library; a character code page 850 lacks throws.
std::string cp850(std::string_view utf8);

// Folder of the built programs (ZEL_BIN_DIR, set by ctest) and of the sources,
// the repository's root (ZEL_SOURCE_DIR, else the folder the build was made from).
std::string binDir();
std::string sourceDir();

// `s` as one word of a /bin/sh command line: in single quotes, a ' inside written
// as '\''.
std::string shellQuoted(std::string_view s);

// The program of that name in a folder of PATH, or "" when there is none.
std::string programOnPath(const std::string& name);

// A program run to its end: its exit code (128 + n for a signal n, -1 when it
// could not be started) and what it wrote.
struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};
// Runs argv[0] (a path) with the arguments, without a shell, with `env` added to
// this process's environment (a nullptr value removes the variable), standard
// input from /dev/null, in `workDir` (empty: the current folder).
ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, const char*>>& env = {},
                      const std::string& workDir = {});
// runProgram on the built zelutil.
ProgramRun runZelutil(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, const char*>>& env = {},
                      const std::string& workDir = {});

// Another program changing a data file all the time, a child process of this
// one: it deletes the first or the last record and writes it back, by turns,
// until stop() or until this process ends. changes() counts what it wrote, as it
// goes, so a test can see it at work before and after what it checks.
class DataFileWriter {
public:
    DataFileWriter() = default;
    ~DataFileWriter();
    DataFileWriter(const DataFileWriter&) = delete;
    DataFileWriter& operator=(const DataFileWriter&) = delete;
    // False when the child could not be started or could not open the file.
    bool start(const std::string& dataFile);
    long changes() const;
    // Polls until changes() exceeds `count`; false after timeoutMs.
    bool waitForChangesAbove(long count, int timeoutMs = 10000) const;
    // Stops the child and waits for it; true when it ended normally.
    bool stop();

private:
    int pid_ = -1;
    void* shared_ = nullptr;  // the counter and the stop flag, shared with the child
};

}  // namespace testsupport
