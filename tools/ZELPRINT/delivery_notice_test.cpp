/*
 * Checks the notice texts against fixed expected strings: pagesWritten, pagesQueued,
 * nothingQueued, notDelivered, pagesKept, pressAKey and writeFailure, in each of the four
 * languages where a text is involved, plus an empty code that falls back to Catalan. Each test
 * runs a table of cases in a loop, and SCOPED_TRACE labels a failing case with its language or its
 * path and errno. tellOperator and the terminal checks are not called here, so these tests need no
 * terminal.
 */
#include "delivery_notice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace zelprint {
namespace {

// Counts 1 and 3 check both the singular text and the plural text, whose {1} is the count.
TEST(DeliveryNotice, WhereThePagesWentInEachLanguage) {
    struct Case {
        const char* language;
        std::string onePage, threePages, queuedOne, queuedMany, nothing;
    };
    // The empty code expects exactly the CAT row, since textsFor falls back to Catalan for any
    // code it does not know.
    const Case cases[] = {
        {"CAT", "1 pàgina a /r/x.pdf", "3 pàgines a /r/x.pdf", "1 pàgina enviada a la cua OFICINA",
         "3 pàgines enviades a la cua OFICINA", "La relació no té cap rebut: no s'ha enviat res a la cua OFICINA."},
        {"SPA", "1 página en /r/x.pdf", "3 páginas en /r/x.pdf", "1 página enviada a la cola OFICINA",
         "3 páginas enviadas a la cola OFICINA",
         "La relación no tiene ningún recibo: no se ha enviado nada a la cola OFICINA."},
        {"GLG", "1 páxina en /r/x.pdf", "3 páxinas en /r/x.pdf", "1 páxina enviada á cola OFICINA",
         "3 páxinas enviadas á cola OFICINA", "A relación non ten ningún recibo: non se enviou nada á cola OFICINA."},
        {"OCI", "1 pagina en /r/x.pdf", "3 pagines en /r/x.pdf", "1 pagina mandada ara coa OFICINA",
         "3 pagines mandades ara coa OFICINA",
         "Era relacion non a cap de recebut: non s'a mandat arren ara coa OFICINA."},
        // A language without texts of its own speaks Catalan.
        {"", "1 pàgina a /r/x.pdf", "3 pàgines a /r/x.pdf", "1 pàgina enviada a la cua OFICINA",
         "3 pàgines enviades a la cua OFICINA", "La relació no té cap rebut: no s'ha enviat res a la cua OFICINA."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(pagesWritten(c.language, 1, "/r/x.pdf"), c.onePage);
        EXPECT_EQ(pagesWritten(c.language, 3, "/r/x.pdf"), c.threePages);
        EXPECT_EQ(pagesQueued(c.language, 1, "OFICINA"), c.queuedOne);
        EXPECT_EQ(pagesQueued(c.language, 3, "OFICINA"), c.queuedMany);
        EXPECT_EQ(nothingQueued(c.language, "OFICINA"), c.nothing);
    }
}

// There is one failure for each Refusal value, each checked in all four languages. The expected
// strings include notDelivered's frame sentence around the reason.
TEST(DeliveryNotice, WhyThePagesDidNotGoInEachLanguage) {
    const DeliveryFailure missing{Refusal::FolderMissing, "/r/no", ""};
    const DeliveryFailure denied{Refusal::NoPermission, "/r/x.pdf", ""};
    // Only this failure and refused carry a detail, so only their rows expect bracketed text
    // before the final full stop.
    const DeliveryFailure other{Refusal::CannotWrite, "/r/x.pdf", "Is a directory"};
    const DeliveryFailure queue{Refusal::NotAQueue, "LPT1", ""};
    const DeliveryFailure spooler{Refusal::NoSpooler, "LPT1", ""};
    const DeliveryFailure refused{Refusal::PrinterRefused, "OFICINA", "lp ended with exit code 1"};
    // The subject is empty because the noPdf reason text has no mark for it.
    const DeliveryFailure noPdf{Refusal::NoPdf, "", ""};
    const DeliveryFailure noPager{Refusal::NoPager, "less", ""};
    struct Case {
        const char* language;
        // A reference is enough because the failures above outlive the cases array.
        const DeliveryFailure& failure;
        std::string text;
    };
    const Case cases[] = {
        {"CAT", missing, "La relació no s'ha pogut lliurar: la carpeta /r/no no existeix."},
        {"CAT", denied, "La relació no s'ha pogut lliurar: no hi ha permís per escriure /r/x.pdf."},
        {"CAT", other, "La relació no s'ha pogut lliurar: no es pot escriure /r/x.pdf (Is a directory)."},
        {"CAT", queue, "La relació no s'ha pogut lliurar: LPT1 no és cap cua d'impressió ni cap fitxer .pdf o .txt."},
        {"CAT", spooler, "La relació no s'ha pogut lliurar: no hi ha cap sistema d'impressió per trobar la cua LPT1."},
        {"CAT", refused,
         "La relació no s'ha pogut lliurar: la cua OFICINA no ha acceptat les pàgines (lp ended with exit code 1)."},
        {"CAT", noPdf, "La relació no s'ha pogut lliurar: no s'ha pogut fer el PDF."},
        {"CAT", noPager, "La relació no s'ha pogut lliurar: no es troba el paginador less per mostrar-la en pantalla."},
        {"SPA", missing, "La relación no se ha podido entregar: la carpeta /r/no no existe."},
        {"SPA", denied, "La relación no se ha podido entregar: no hay permiso para escribir /r/x.pdf."},
        {"SPA", other, "La relación no se ha podido entregar: no se puede escribir /r/x.pdf (Is a directory)."},
        {"SPA", queue,
         "La relación no se ha podido entregar: LPT1 no es ninguna cola de impresión ni ningún fichero .pdf o .txt."},
        {"SPA", spooler,
         "La relación no se ha podido entregar: no hay ningún sistema de impresión para encontrar la cola LPT1."},
        {"SPA", refused,
         "La relación no se ha podido entregar: la cola OFICINA no ha aceptado las páginas (lp ended with exit code 1)."},
        {"SPA", noPdf, "La relación no se ha podido entregar: no se ha podido hacer el PDF."},
        {"SPA", noPager,
         "La relación no se ha podido entregar: no se encuentra el paginador less para mostrarla en pantalla."},
        {"GLG", missing, "Non se puido entregar a relación: o cartafol /r/no non existe."},
        {"GLG", denied, "Non se puido entregar a relación: non hai permiso para escribir /r/x.pdf."},
        {"GLG", other, "Non se puido entregar a relación: non se pode escribir /r/x.pdf (Is a directory)."},
        {"GLG", queue,
         "Non se puido entregar a relación: LPT1 non é ningunha cola de impresión nin ningún ficheiro .pdf ou .txt."},
        {"GLG", spooler, "Non se puido entregar a relación: non hai ningún sistema de impresión para atopar a cola LPT1."},
        {"GLG", refused,
         "Non se puido entregar a relación: a cola OFICINA non aceptou as páxinas (lp ended with exit code 1)."},
        {"GLG", noPdf, "Non se puido entregar a relación: non se puido facer o PDF."},
        {"GLG", noPager, "Non se puido entregar a relación: non se atopa o paxinador less para amosala na pantalla."},
        {"OCI", missing, "Era relacion non s'a pogut liurar: era carpeta /r/no non existís."},
        {"OCI", denied, "Era relacion non s'a pogut liurar: non i a permís entà escríuer /r/x.pdf."},
        {"OCI", other, "Era relacion non s'a pogut liurar: non se pòt escríuer /r/x.pdf (Is a directory)."},
        {"OCI", queue, "Era relacion non s'a pogut liurar: LPT1 non ei cap de coa d'impression ni cap de fichèr .pdf o .txt."},
        {"OCI", spooler,
         "Era relacion non s'a pogut liurar: non i a cap de sistèma d'impression entà trobar era coa LPT1."},
        {"OCI", refused,
         "Era relacion non s'a pogut liurar: era coa OFICINA non a acceptat es pagines (lp ended with exit code 1)."},
        {"OCI", noPdf, "Era relacion non s'a pogut liurar: non s'a pogut hèr eth PDF."},
        {"OCI", noPager,
         "Era relacion non s'a pogut liurar: non se tròbe eth paginador less entà amuishar-la ena pantalha."},
    };
    // There is no SCOPED_TRACE here; a failing case shows up through the expected and actual texts
    // that EXPECT_EQ prints.
    for (const Case& c : cases) EXPECT_EQ(notDelivered(c.language, c.failure), c.text);
}

// Two paths check the language's "and" joiner, one path checks that no joiner appears, and an
// empty list checks the text naming the print file left as it was.
TEST(DeliveryNotice, WhereThePagesAreKeptAndTheKeyToGoOn) {
    const std::vector<std::string> both{"/s/zelprint.pdf", "/s/zelprint.txt"};
    const std::vector<std::string> one{"/s/zelprint.txt"};
    struct Case {
        const char* language;
        std::string both, one, none, key;
    };
    const Case cases[] = {
        {"CAT", "Les pàgines es guarden a /s/zelprint.pdf i /s/zelprint.txt.", "Les pàgines es guarden a /s/zelprint.txt.",
         "Tampoc no s'han pogut guardar les pàgines; el fitxer d'impressió /s/zelprint.tmp queda com era.",
         "Premeu una tecla per continuar."},
        {"SPA", "Las páginas se guardan en /s/zelprint.pdf y /s/zelprint.txt.",
         "Las páginas se guardan en /s/zelprint.txt.",
         "Tampoco se han podido guardar las páginas; el fichero de impresión /s/zelprint.tmp queda como estaba.",
         "Pulse una tecla para continuar."},
        {"GLG", "As páxinas gárdanse en /s/zelprint.pdf e /s/zelprint.txt.", "As páxinas gárdanse en /s/zelprint.txt.",
         "Tampouco se puideron gardar as páxinas; o ficheiro de impresión /s/zelprint.tmp queda como estaba.",
         "Prema unha tecla para continuar."},
        {"OCI", "Es pagines se guarden en /s/zelprint.pdf e /s/zelprint.txt.", "Es pagines se guarden en /s/zelprint.txt.",
         "Tanpòc s'an pogut guardar es pagines; eth fichèr d'impression /s/zelprint.tmp demore coma ère.",
         "Premetz ua tecla entà contunhar."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(pagesKept(c.language, both, "/s/zelprint.tmp"), c.both);
        EXPECT_EQ(pagesKept(c.language, one, "/s/zelprint.tmp"), c.one);
        // {} is an empty vector, which takes pagesKept's branch for pages that could not be kept.
        EXPECT_EQ(pagesKept(c.language, {}, "/s/zelprint.tmp"), c.none);
        EXPECT_EQ(pressAKey(c.language), c.key);
    }
}

// Besides the errno table, the test checks that marks inside a path are not expanded.
// "/r/{1}{2}.pdf" comes through unchanged, because fill never scans substituted text again.
TEST(DeliveryNotice, AWriteFailureNamesWhatTheOperatorCanMend) {
    struct Case {
        std::string path;
        int error;
        Refusal why;
        std::string subject, detail;
    };
    // ENOTDIR counts as a missing folder just as ENOENT does. "/x.pdf" has its only slash at
    // position 0, so its subject is "/". EROFS is reported as no permission, without detail. The
    // details of the last two rows are compared with strerror's messages as the test process gets
    // them.
    const Case cases[] = {
        {"/r/no/x.pdf", ENOENT, Refusal::FolderMissing, "/r/no", ""},
        {"/r/file/x.pdf", ENOTDIR, Refusal::FolderMissing, "/r/file", ""},
        {"/x.pdf", ENOENT, Refusal::FolderMissing, "/", ""},
        {"/r/x.pdf", EACCES, Refusal::NoPermission, "/r/x.pdf", ""},
        {"/r/x.pdf", EROFS, Refusal::NoPermission, "/r/x.pdf", ""},
        {"/r/x.pdf", EISDIR, Refusal::CannotWrite, "/r/x.pdf", "Is a directory"},
        {"/r/x.pdf", ENOSPC, Refusal::CannotWrite, "/r/x.pdf", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.error));
        const DeliveryFailure f = writeFailure(c.path, c.error);
        EXPECT_EQ(f.why, c.why);
        EXPECT_EQ(f.subject, c.subject);
        EXPECT_EQ(f.detail, c.detail);
    }
    // A name put into a text is never read as a mark of the text.
    EXPECT_EQ(pagesWritten("CAT", 2, "/r/{1}{2}.pdf"), "2 pàgines a /r/{1}{2}.pdf");
}

}  // namespace
}  // namespace zelprint
