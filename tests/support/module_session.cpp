/*
 * Builds the fixtures for end-to-end tests of the module. It makes a demo installation by running
 * zelutil demo under ZEL_FAKE_TODAY, and writes a terminal session's Sessio.ini and VeskTerm.ini
 * with CRLF line ends. It also writes an executable ZELPRINT shell script. moduleOptions then
 * gives the tmux session the environment naming the installation, session folder, print folder,
 * date and terminal type.
 */
#include "tests/support/module_session.h"

#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace testsupport {

// Returns what std::system returns, 0 when zelutil exits 0; output is discarded, and folder and
// program path are shell-quoted.
int makeDemoInstallation(const std::string& folder, int properties, int seed) {
    const std::string command = "ZEL_FAKE_TODAY=" + std::string(moduleToday) + " " +
                                shellQuoted(binDir() + "/zelutil") + " demo " + shellQuoted(folder) +
                                " --properties " + std::to_string(properties) + " --seed " + std::to_string(seed) +
                                " >/dev/null";
    return std::system(command.c_str());
}

void writeSessionFiles(const std::string& session, const std::string& language, const std::string& moreSessio,
                       const std::string& screen) {
    // The menu section and moreSessio go through cp850 together; session must already end with a
    // path separator, since the file names are appended directly.
    writeFile(session + "Sessio.ini", cp850("[Menu]\r\nTitol=Relació de rebuts\r\nNomMenu=RPTREBUT\r\n" + moreSessio));
    writeFile(session + "VeskTerm.ini", screen + "[Sistema]\r\nData=" + std::string(moduleToday) +
                                            "\r\nSortida=PANTALLA\r\nIdioma=" + language + "\r\n");
}

void writePrintProgram(const std::string& folder, const std::string& body) {
    // folder must end with a separator; chmod 0755 lets the module run the script directly, its
    // #!/bin/sh line choosing the shell.
    writeFile(folder + "ZELPRINT", "#!/bin/sh\n" + body + "\n");
    ::chmod((folder + "ZELPRINT").c_str(), 0755);
}

TmuxSession::Options moduleOptions(const std::string& root, const std::string& session, const std::string& exeDir) {
    TmuxSession::Options o;
    o.env = {{"ZELROOT", root},
             {"ZELTMP", session},
             {"ZELEXE", exeDir},
             {"ZEL_FAKE_TODAY", moduleToday},
             {"TERM", "xterm-256color"}};
    return o;
}

}  // namespace testsupport
