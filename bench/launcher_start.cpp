// The launcher's cost before the module starts: rptrebut of the build, copied
// beside stand-ins for the module and the print program that end at once, run in
// a terminal of its own on a small installation, against the floor of any
// launcher written in the shell: bash starting a script that only starts the
// module. Every program the launcher starts (date, id, iconv, ...) costs a few
// milliseconds on a slow machine; the difference of the two is what it adds.
#include <benchmark/benchmark.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Installation {
    testsupport::TempDir dir;
    std::string bin = dir / "bin/";
    std::string root = dir / "root/";
    Installation() {
        fs::create_directories(bin);
        for (const char* folder : {"FORMS", "DADES", "LOCALE"}) fs::create_directories(root + folder);
        testsupport::writeFile(root + "Vesk.ini", "[Usuari]\r\nIdioma=CAT\r\n");
        fs::copy_file(testsupport::binDir() + "/rptrebut", bin + "rptrebut");
        for (const char* program : {"RPTREBUT", "ZELPRINT"}) fs::copy_file("/bin/true", bin + program);
        testsupport::writeFile(bin + "floor", "exec \"${0%/*}/RPTREBUT\"\n");
    }
};

// Runs the program in a new pseudo-terminal (its controlling terminal) and waits
// for every program on it to end; false when it did not end with code 0.
bool runInTerminal(const std::vector<std::string>& argv) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::setenv("TERM", "xterm", 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    char buf[4096];
    while (::read(master, buf, sizeof buf) > 0 || errno == EINTR) {
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LauncherStartsTheModule(benchmark::State& state) {
    Installation inst;
    const std::vector<std::string> argv = {inst.bin + "rptrebut", "--session", inst.dir / "session",
                                           "--firm", "Administració de Finques Mercè, SL", inst.root};
    for (auto _ : state)
        if (!runInTerminal(argv)) {
            state.SkipWithError("the launcher failed");
            break;
        }
}
BENCHMARK(BM_LauncherStartsTheModule)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5);

void BM_ShellScriptThatOnlyStartsTheModule(benchmark::State& state) {
    Installation inst;
    const std::vector<std::string> argv = {"/bin/bash", inst.bin + "floor"};
    for (auto _ : state)
        if (!runInTerminal(argv)) {
            state.SkipWithError("the script failed");
            break;
        }
}
BENCHMARK(BM_ShellScriptThatOnlyStartsTheModule)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
