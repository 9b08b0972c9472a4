// The delivery notices and their display. The module hands over its terminal in
// the shell's modes and takes it back, repainting its form, as soon as this program
// ends; a notice of success therefore stays a moment before the program ends, and
// a failure waits until the operator has seen it.
#include "delivery_notice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "destination.h"

namespace zelprint {

namespace {

// How long a notice of success stays when no key is pressed.
constexpr int successNoticeMs = 2000;

// One language's texts; "{1}" and "{2}" stand for the names and numbers given.
struct Texts {
    // The fields are in the order every catalogue below lists its strings. The catalogues are
    // filled by position, so a field added or moved here must be added or moved at the same place
    // in all four of them.
    const char* onePageWritten;
    // The plural texts take the count as {1} and the place as {2}, while the one-page texts take
    // the place as {1}.
    const char* pagesWritten;
    const char* onePageQueued;
    const char* pagesQueued;
    const char* nothingQueued;
    // notDelivered's {1} is the reason built from one of the eight reason texts that follow,
    // folderMissing to noPager.
    const char* notDelivered;
    const char* folderMissing;
    const char* noPermission;
    const char* cannotWrite;
    const char* notAQueue;
    const char* noSpooler;
    const char* printerRefused;
    const char* noPdf;
    const char* noPager;
    const char* keptIn;
    // Used only by pagesKept, before the last of several kept paths; earlier paths are joined by a
    // comma.
    const char* and_;
    const char* notKept;
    const char* pressAKey;
};

// Catalan is also what textsFor returns for any code it does not know.
constexpr Texts catalan{
    "1 pàgina a {1}",
    "{1} pàgines a {2}",
    "1 pàgina enviada a la cua {1}",
    "{1} pàgines enviades a la cua {2}",
    "La relació no té cap rebut: no s'ha enviat res a la cua {1}.",
    "La relació no s'ha pogut lliurar: {1}.",
    "la carpeta {1} no existeix",
    "no hi ha permís per escriure {1}",
    "no es pot escriure {1}",
    "{1} no és cap cua d'impressió ni cap fitxer .pdf o .txt",
    "no hi ha cap sistema d'impressió per trobar la cua {1}",
    "la cua {1} no ha acceptat les pàgines",
    "no s'ha pogut fer el PDF",
    "no es troba el paginador {1} per mostrar-la en pantalla",
    "Les pàgines es guarden a {1}.",
    " i ",
    "Tampoc no s'han pogut guardar les pàgines; el fitxer d'impressió {1} queda com era.",
    "Premeu una tecla per continuar.",
};

constexpr Texts spanish{
    "1 página en {1}",
    "{1} páginas en {2}",
    "1 página enviada a la cola {1}",
    "{1} páginas enviadas a la cola {2}",
    "La relación no tiene ningún recibo: no se ha enviado nada a la cola {1}.",
    "La relación no se ha podido entregar: {1}.",
    "la carpeta {1} no existe",
    "no hay permiso para escribir {1}",
    "no se puede escribir {1}",
    "{1} no es ninguna cola de impresión ni ningún fichero .pdf o .txt",
    "no hay ningún sistema de impresión para encontrar la cola {1}",
    "la cola {1} no ha aceptado las páginas",
    "no se ha podido hacer el PDF",
    "no se encuentra el paginador {1} para mostrarla en pantalla",
    "Las páginas se guardan en {1}.",
    " y ",
    "Tampoco se han podido guardar las páginas; el fichero de impresión {1} queda como estaba.",
    "Pulse una tecla para continuar.",
};

constexpr Texts galician{
    "1 páxina en {1}",
    "{1} páxinas en {2}",
    "1 páxina enviada á cola {1}",
    "{1} páxinas enviadas á cola {2}",
    "A relación non ten ningún recibo: non se enviou nada á cola {1}.",
    "Non se puido entregar a relación: {1}.",
    "o cartafol {1} non existe",
    "non hai permiso para escribir {1}",
    "non se pode escribir {1}",
    "{1} non é ningunha cola de impresión nin ningún ficheiro .pdf ou .txt",
    "non hai ningún sistema de impresión para atopar a cola {1}",
    "a cola {1} non aceptou as páxinas",
    "non se puido facer o PDF",
    "non se atopa o paxinador {1} para amosala na pantalla",
    "As páxinas gárdanse en {1}.",
    " e ",
    "Tampouco se puideron gardar as páxinas; o ficheiro de impresión {1} queda como estaba.",
    "Prema unha tecla para continuar.",
};

constexpr Texts aranese{
    "1 pagina en {1}",
    "{1} pagines en {2}",
    "1 pagina mandada ara coa {1}",
    "{1} pagines mandades ara coa {2}",
    "Era relacion non a cap de recebut: non s'a mandat arren ara coa {1}.",
    "Era relacion non s'a pogut liurar: {1}.",
    "era carpeta {1} non existís",
    "non i a permís entà escríuer {1}",
    "non se pòt escríuer {1}",
    "{1} non ei cap de coa d'impression ni cap de fichèr .pdf o .txt",
    "non i a cap de sistèma d'impression entà trobar era coa {1}",
    "era coa {1} non a acceptat es pagines",
    "non s'a pogut hèr eth PDF",
    "non se tròbe eth paginador {1} entà amuishar-la ena pantalha",
    "Es pagines se guarden en {1}.",
    " e ",
    "Tanpòc s'an pogut guardar es pagines; eth fichèr d'impression {1} demore coma ère.",
    "Premetz ua tecla entà contunhar.",
};

// The comparison is exact and case-sensitive, so "spa", "SPA " or an empty code all fall to
// Catalan.
const Texts& textsFor(std::string_view languageCode) {
    if (languageCode == "SPA") return spanish;
    if (languageCode == "GLG") return galician;
    if (languageCode == "OCI") return aranese;
    return catalan;
}

// The marks are replaced in the text, never in a name put in (a path may hold "{2}").
std::string fill(std::string_view text, const std::string& first, const std::string& second = {}) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the template is scanned. Substituted text goes straight into out and is never
        // scanned again, so a name holding "{1}" stays as it is. substr clips at the end, so a
        // trailing "{" or "{1" is copied unchanged.
        if (text.substr(i, 3) == "{1}" || text.substr(i, 3) == "{2}") {
            // text[i + 1] exists because a three-character mark was just matched. A {2} whose
            // argument is left at its default becomes empty.
            out += text[i + 1] == '1' ? first : second;
            // Together with the loop's ++i, this moves past the whole three-character mark.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Loops because write may take only part of the text. An interrupted call is retried; any other
// error, or a write of zero bytes, ends the loop silently and drops the rest of the notice.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Waits up to timeoutMs (-1: without end) for input; true when some is there.
bool inputWithin(int timeoutMs) {
    // revents starts at zero; poll fills it in.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        // A timeout of -1 makes poll wait without end. After EINTR the full timeout starts again,
        // so the whole wait can last longer than timeoutMs.
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        // A timeout (zero) and errors other than EINTR both count as no input. POLLHUP is reported
        // even though it was not asked for, so a hung-up terminal counts as input.
        return r > 0;
    }
}

// Takes one key: its first byte, and the rest of an escape sequence that comes
// with it.
void takeAKey() {
    // Up to 64 bytes are read at once, so a key's escape sequence that has already arrived is
    // taken in one read.
    char bytes[64];
    // Blocks until the first byte comes. If the wait or the read fails, it returns without
    // draining anything.
    if (!inputWithin(-1) || ::read(STDIN_FILENO, bytes, sizeof bytes) <= 0) return;
    // Bytes that arrive within 30 ms of the previous read are taken as the rest of the same key
    // and thrown away, so the tail of an escape sequence does not reach the next program.
    while (inputWithin(30) && ::read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

// Sorts errno into the three write refusals. Only CannotWrite carries the system's message; the
// other two name the thing the operator can mend.
DeliveryFailure writeFailure(const std::string& path, int error) {
    DeliveryFailure f;
    if (error == ENOENT || error == ENOTDIR) {
        f.why = Refusal::FolderMissing;
        // The subject is the folder: "/r/no/x.pdf" gives "/r/no", and a name with no slash, such
        // as "x.pdf", gives ".".
        const std::size_t slash = path.find_last_of('/');
        // A slash at position 0, as in "/x.pdf", gives the root "/" rather than an empty string.
        f.subject = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    } else if (error == EACCES || error == EPERM || error == EROFS) {
        f.why = Refusal::NoPermission;
        f.subject = path;
    } else {
        f.why = Refusal::CannotWrite;
        f.subject = path;
        // An error of 0 leaves the detail empty, so notDelivered adds no brackets.
        f.detail = error ? std::strerror(error) : "";
    }
    return f;
}

std::string pagesWritten(std::string_view languageCode, std::size_t pages, const std::string& path) {
    const Texts& t = textsFor(languageCode);
    // Only a count of exactly 1 takes the singular text; 0 and anything above 1 take the plural.
    // For example, 3 and "/r/x.pdf" give "3 pàgines a /r/x.pdf" in Catalan.
    return pages == 1 ? fill(t.onePageWritten, path) : fill(t.pagesWritten, std::to_string(pages), path);
}

std::string pagesQueued(std::string_view languageCode, std::size_t pages, const std::string& queue) {
    const Texts& t = textsFor(languageCode);
    return pages == 1 ? fill(t.onePageQueued, queue) : fill(t.pagesQueued, std::to_string(pages), queue);
}

std::string nothingQueued(std::string_view languageCode, const std::string& queue) {
    return fill(textsFor(languageCode).nothingQueued, queue);
}

std::string notDelivered(std::string_view languageCode, const DeliveryFailure& failure) {
    const Texts& t = textsFor(languageCode);
    // Starting from cannotWrite means a Refusal value outside the switch still yields a reason
    // text.
    const char* reason = t.cannotWrite;
    switch (failure.why) {
    case Refusal::FolderMissing: reason = t.folderMissing; break;
    case Refusal::NoPermission: reason = t.noPermission; break;
    case Refusal::CannotWrite: reason = t.cannotWrite; break;
    case Refusal::NotAQueue: reason = t.notAQueue; break;
    case Refusal::NoSpooler: reason = t.noSpooler; break;
    case Refusal::PrinterRefused: reason = t.printerRefused; break;
    case Refusal::NoPdf: reason = t.noPdf; break;
    case Refusal::NoPager: reason = t.noPager; break;
    }
    // Reason texts without a mark, such as noPdf, leave the subject out.
    std::string why = fill(reason, failure.subject);
    // The detail lands inside the notDelivered sentence, before its final full stop: "no es pot
    // escriure /r/x.pdf (Is a directory)".
    if (!failure.detail.empty()) why += " (" + failure.detail + ")";
    return fill(t.notDelivered, why);
}

std::string pagesKept(std::string_view languageCode, const std::vector<std::string>& paths,
                      const std::string& printFile) {
    const Texts& t = textsFor(languageCode);
    // With no paths, the text names the print file left unchanged instead of a list.
    if (paths.empty()) return fill(t.notKept, printFile);
    std::string list;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The joiner before the last path is and_, and before any earlier path it is ", ". Paths
        // a, b, c give "a, b i c" in Catalan; a single path gets no joiner.
        if (i > 0) list += i + 1 == paths.size() ? t.and_ : ", ";
        list += paths[i];
    }
    return fill(t.keptIn, list);
}

std::string pressAKey(std::string_view languageCode) { return textsFor(languageCode).pressAKey; }

// isatty returns 1 only for a terminal; otherwise tellOperator shows nothing.
bool operatorAtTerminal() { return ::isatty(STDIN_FILENO) == 1; }

// Both standard input and standard error must be terminals.
bool noticesOnStandardError() { return operatorAtTerminal() && ::isatty(STDERR_FILENO) == 1; }

void tellOperator(const std::vector<std::string>& lines, bool waitForKey) {
    if (!operatorAtTerminal()) return;
    // Standard error is preferred, then standard output if it is a terminal. Failing both, the
    // controlling terminal is opened below.
    int out = noticesOnStandardError() ? STDERR_FILENO : ::isatty(STDOUT_FILENO) == 1 ? STDOUT_FILENO : -1;
    // Records that the descriptor was opened here, so that only this one is closed at the end.
    const bool opened = out < 0;
    // O_NOCTTY keeps the open from making /dev/tty a controlling terminal. If the open fails, the
    // notice is not shown.
    if (opened) out = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out < 0) return;
    // The explicit \r returns each line to column one whether or not the terminal turns \n into a
    // carriage return. The leading pair starts the notice on a fresh line.
    std::string text = "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    writeAll(out, inTerminalCharset(text));

    // Keys one at a time, unechoed, for as long as the notice waits.
    termios shell{};
    // If standard input's attributes cannot be read, the notice is still written, but the function
    // neither waits nor takes a key.
    if (::tcgetattr(STDIN_FILENO, &shell) == 0) {
        termios keys = shell;
        // Non-canonical input with VMIN 1 and VTIME 0 makes each key readable as soon as it is
        // typed. With echo off, the key is not printed over the notice.
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
        if (waitForKey) {
            // Keys typed before the notice was there do not answer it.
            ::tcflush(STDIN_FILENO, TCIFLUSH);
            takeAKey();
        } else {
            // The success notice stays up to successNoticeMs. A key ends the wait early but is not
            // read, so it stays queued for whatever reads the terminal next.
            inputWithin(successNoticeMs);
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &shell);
    }
    // Only the /dev/tty descriptor opened here is closed, never standard error or standard output.
    if (opened) ::close(out);
}

}  // namespace zelprint
