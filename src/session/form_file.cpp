/*
 * Loads a module's form file, FORMS\<module>.JPN under rootDir, into the global formTables. The
 * file holds a header with the panel count and the most fields per panel, then each panel with its
 * fields, then a count of lookup lists and each list. A state machine in loadForm calls reader
 * functions that share one FormLoad. The first failure is recorded there and every later take
 * returns false, so reading stops at that point. Once reading is done, cross-references are
 * checked. On success the new tables replace formTables whole; on failure formTables is emptied
 * and gets a Catalan loadError, which is returned, and an English loadReason.
 */
#include "session/form_file.h"

#include "session/form_items.h"
#include "session/language_files.h"
#include "session/session_settings.h"
#include "platform/os/os.h"

// Replaced whole by each loadForm call, whether the load succeeds or fails.
FormTables formTables;

namespace {

// Limits of a usable form. The field table holds maxFields fields for every
// panel, so the two counts together bound its size; no screen of the suite comes
// near them.
constexpr int16_t kMaxPanels = 255;
constexpr int16_t kMaxFieldsPerPanel = 255;
constexpr int16_t kMaxLookupLists = 255;

// Working state of one load. `where` names the record being read, for messages
// (`whereInEnglish` the same for a batch command's standard error).
struct FormLoad {
    // Reads the items of the open form file in sequence.
    ItemReader reader;
    std::string where;
    std::string whereInEnglish;
    std::string problem;  // empty while all is well
    std::string reason;   // the problem in English
};

// The problem is shown to the operator in a message box; it is Catalan text in
// code page 850 ("\x90" É, "\xB7" À, "\x80" Ç, "\xD4" È). The reason says the
// same in English.
void fail(FormLoad& load, const std::string& problem, const std::string& reason) {
    // Only the first problem is kept, so the message points at where reading first went wrong, not
    // at what followed from it.
    if (!load.problem.empty()) return;
    load.problem = problem;
    load.reason = reason;
}

// For example " (PANELL 2, CAMP 3)", using the place set by placeAt.
std::string inRecord(const FormLoad& load) { return " (" + load.where + ")"; }
std::string inRecordInEnglish(const FormLoad& load) { return " (" + load.whereInEnglish + ")"; }

void placeAt(FormLoad& load, const std::string& where, const std::string& inEnglish) {
    load.where = where;
    load.whereInEnglish = inEnglish;
}

// Once a problem is recorded it returns false without reading, so a chain of takes joined by ||
// stops at the first failure. Out-of-range numbers get their own message; any other status that is
// not read is reported as the file ending inside a record.
bool takeNumber(FormLoad& load, int16_t& value) {
    if (!load.problem.empty()) return false;
    switch (readNumberItem(load.reader, value)) {
    case ItemStatus::read:
        return true;
    case ItemStatus::outOfRange:
        fail(load, "HI HA UN VALOR NUM\xD4RIC QUE NO CAP EN 16 BITS" + inRecord(load),
             "a number does not fit in 16 bits" + inRecordInEnglish(load));
        return false;
    default:
        fail(load, "S'ACABA A MIG REGISTRE" + inRecord(load), "it ends inside a record" + inRecordInEnglish(load));
        return false;
    }
}

// Same as takeNumber for text items, with an over-long text as its own case.
bool takeText(FormLoad& load, std::string& value) {
    if (!load.problem.empty()) return false;
    switch (readTextItem(load.reader, value)) {
    case ItemStatus::read:
        return true;
    case ItemStatus::tooLong:
        fail(load, "HI HA UN TEXT MASSA LLARG" + inRecord(load), "a text is too long" + inRecordInEnglish(load));
        return false;
    default:
        fail(load, "S'ACABA A MIG REGISTRE" + inRecord(load), "it ends inside a record" + inRecordInEnglish(load));
        return false;
    }
}

std::string panelName(int panel) { return "PANELL " + std::to_string(panel); }
std::string fieldName(int panel, int field) { return panelName(panel) + ", CAMP " + std::to_string(field); }
std::string listName(int list) { return "LLISTA " + std::to_string(list); }
std::string panelInEnglish(int panel) { return "panel " + std::to_string(panel); }
std::string fieldInEnglish(int panel, int field) { return panelInEnglish(panel) + ", field " + std::to_string(field); }
std::string listInEnglish(int list) { return "list " + std::to_string(list); }

bool readHeader(FormLoad& load, FormTables& t) {
    placeAt(load, "CAP\x80" "ALERA", "header");
    // Both counts are read before any check. If the first take fails, maxFields keeps its default.
    if (!takeNumber(load, t.panelCount) || !takeNumber(load, t.maxFields)) return false;
    // At most one of the three checks reports: a low panel count first, then a high one, then the
    // field limit.
    if (t.panelCount < 1)
        fail(load, "NO DEFINEIX CAP PANELL (NOMBRE DE PANELLS " + std::to_string(t.panelCount) + ")",
             "it defines no panel (panel count " + std::to_string(t.panelCount) + ")");
    else if (t.panelCount > kMaxPanels)
        fail(load, "EL NOMBRE DE PANELLS (" + std::to_string(t.panelCount) + ") PASSA DEL M\xB7XIM DE " +
                       std::to_string(kMaxPanels),
             "its panel count (" + std::to_string(t.panelCount) + ") is above the most, " +
                 std::to_string(kMaxPanels));
    else if (t.maxFields < 0 || t.maxFields > kMaxFieldsPerPanel)
        fail(load, "EL NOMBRE M\xB7XIM DE CAMPS (" + std::to_string(t.maxFields) + ") HA DE SER DE 0 A " +
                       std::to_string(kMaxFieldsPerPanel),
             "its most fields per panel (" + std::to_string(t.maxFields) + ") must be 0 to " +
                 std::to_string(kMaxFieldsPerPanel));
    if (!load.problem.empty()) return false;
    // Both tables are sized count + 1 so panels and fields use indexes from 1, with slot 0 unused.
    // For example, 3 panels and 5 fields give 4 panels and 4 rows of 6 fields.
    t.formPanels.assign(t.panelCount + 1, FormPanel{});
    t.formFields.assign(t.panelCount + 1, std::vector<FormField>(t.maxFields + 1));
    return true;
}

bool readField(FormLoad& load, FormField& f, int panel, int field) {
    placeAt(load, fieldName(panel, field), fieldInEnglish(panel, field));
    if (!takeNumber(load, f.row) || !takeNumber(load, f.labelColumn) || !takeText(load, f.label) ||
        !takeNumber(load, f.width) || !takeNumber(load, f.lineWidth) || !takeNumber(load, f.clearWidth) ||
        !takeNumber(load, f.flags) || !takeNumber(load, f.fieldType) || !takeNumber(load, f.lookupList) ||
        !takeText(load, f.choices))
        return false;
    // Negative widths are rejected before value.assign, which takes the width as a character
    // count.
    if (f.width < 0 || f.lineWidth < 0 || f.clearWidth < 0) {
        fail(load, "UNA AMPLADA \x90S NEGATIVA" + inRecord(load), "a width is negative" + inRecordInEnglish(load));
        return false;
    }
    f.value.assign(f.width, ' ');
    // Label and choices are passed through the session's language once read.
    f.label = translateText(f.label);
    f.choices = translateText(f.choices);
    return true;
}

bool readPanel(FormLoad& load, FormTables& t, int panel) {
    FormPanel& p = t.formPanels[panel];
    placeAt(load, panelName(panel), panelInEnglish(panel));
    if (!takeText(load, p.exitKeys) || !takeNumber(load, p.fieldCount) || !takeNumber(load, p.nextPanel) ||
        !takeNumber(load, p.frameTop) || !takeNumber(load, p.frameLeft) || !takeNumber(load, p.frameBottom) ||
        !takeNumber(load, p.frameRight))
        return false;
    // fieldCount must not exceed maxFields, because each row of formFields has only maxFields + 1
    // slots and readField writes up to index fieldCount.
    if (p.fieldCount < 0 || p.fieldCount > t.maxFields) {
        fail(load, "EL " + panelName(panel) + " T\x90 " + std::to_string(p.fieldCount) +
                       " CAMPS I EL M\xB7XIM \x90S " + std::to_string(t.maxFields),
             panelInEnglish(panel) + " has " + std::to_string(p.fieldCount) + " fields and the most is " +
                 std::to_string(t.maxFields));
        return false;
    }
    for (int field = 1; field <= p.fieldCount; ++field)
        if (!readField(load, t.formFields[panel][field], panel, field)) return false;
    return true;
}

bool readLookupHeader(FormLoad& load, FormTables& t) {
    placeAt(load, "CAP\x80" "ALERA DE LES LLISTES", "header of the lists");
    if (!takeNumber(load, t.lookupCount)) return false;
    if (t.lookupCount < 0 || t.lookupCount > kMaxLookupLists) {
        fail(load, "EL NOMBRE DE LLISTES (" + std::to_string(t.lookupCount) + ") HA DE SER DE 0 A " +
                       std::to_string(kMaxLookupLists),
             "its list count (" + std::to_string(t.lookupCount) + ") must be 0 to " +
                 std::to_string(kMaxLookupLists));
        return false;
    }
    // Lists are sized count + 1 like the panels, with slot 0 unused.
    t.lookupLists.assign(t.lookupCount + 1, LookupList{});
    return true;
}

bool readLookupList(FormLoad& load, LookupList& l, int list) {
    placeAt(load, listName(list), listInEnglish(list));
    if (!takeNumber(load, l.dataFile) || !takeNumber(load, l.keyNumber) || !takeNumber(load, l.boxTop) ||
        !takeNumber(load, l.boxLeft) || !takeNumber(load, l.boxBottom) || !takeNumber(load, l.boxRight) ||
        !takeNumber(load, l.searchPanel) || !takeText(load, l.heading) || !takeNumber(load, l.nestedList))
        return false;
    l.heading = translateText(l.heading);
    return true;
}

// Every panel and list a record names must exist: the form driver and the browse
// list index the tables with these numbers.
void checkReferences(FormLoad& load, const FormTables& t) {
    // Each loop stops at the first problem, since fail would keep only that one anyway.
    for (int panel = 1; panel <= t.panelCount && load.problem.empty(); ++panel) {
        const FormPanel& p = t.formPanels[panel];
        // Zero passes this check, as for the list numbers below, because slot 0 exists in each
        // table.
        if (p.nextPanel < 0 || p.nextPanel > t.panelCount)
            fail(load, "EL " + panelName(panel) + " CONTINUA EN EL PANELL " + std::to_string(p.nextPanel) +
                           ", QUE NO EXISTEIX",
                 panelInEnglish(panel) + " goes on to panel " + std::to_string(p.nextPanel) + ", which is not there");
        for (int field = 1; field <= p.fieldCount && load.problem.empty(); ++field) {
            const int16_t list = t.formFields[panel][field].lookupList;
            if (list < 0 || list > t.lookupCount)
                fail(load, "EL " + fieldName(panel, field) + " OBRE LA LLISTA " + std::to_string(list) +
                               ", QUE NO EXISTEIX",
                     fieldInEnglish(panel, field) + " opens list " + std::to_string(list) + ", which is not there");
        }
    }
    for (int list = 1; list <= t.lookupCount && load.problem.empty(); ++list) {
        const LookupList& l = t.lookupLists[list];
        if (l.searchPanel < 0 || l.searchPanel > t.panelCount)
            fail(load, "LA " + listName(list) + " DEMANA EL PANELL DE CERCA " + std::to_string(l.searchPanel) +
                           ", QUE NO EXISTEIX",
                 listInEnglish(list) + " asks for search panel " + std::to_string(l.searchPanel) +
                     ", which is not there");
        else if (l.nestedList < 0 || l.nestedList > t.lookupCount)
            fail(load, "LA " + listName(list) + " OBRE LA LLISTA " + std::to_string(l.nestedList) +
                           ", QUE NO EXISTEIX",
                 listInEnglish(list) + " opens list " + std::to_string(l.nestedList) + ", which is not there");
    }
}

// The parts of the file in the order they are read.
enum class LoadState { header, panels, lookups, listEntries, done };

}  // namespace

std::string loadForm(std::string_view moduleName) {
    // For example, module RPTREBUT gives rootDir + "FORMS\RPTREBUT.JPN". The path goes through
    // os::mapPath only for the messages.
    const std::string fileName = sessionSettings.rootDir + "FORMS\\" + std::string(moduleName) + ".JPN";
    FormTables t;
    FormLoad load;
    if (!openItems(load.reader, fileName)) {
        fail(load, translateText("NO ES POT OBRIR"), "it cannot be opened");
    } else {
        LoadState state = LoadState::header;
        int panel = 0;
        int list = 0;
        // Each pass reads one record: the header, one panel, the list header or one list.
        while (state != LoadState::done && load.problem.empty()) {
            // Comments are recognised only here, at the start of a record.
            skipCommentLines(load.reader);
            // Reaching the end of the file between records ends the loop; the state left behind
            // then tells what was missing.
            if (atEndOfItems(load.reader)) break;
            switch (state) {
            case LoadState::header:
                if (readHeader(load, t)) state = LoadState::panels;
                break;
            case LoadState::panels:
                ++panel;
                // The header has already ensured at least one panel, so the state moves on only
                // after the last panel has been read.
                if (readPanel(load, t, panel) && panel == t.panelCount) state = LoadState::lookups;
                break;
            case LoadState::lookups:
                // With no lists, nothing after the count is read.
                if (readLookupHeader(load, t)) state = t.lookupCount == 0 ? LoadState::done : LoadState::listEntries;
                break;
            case LoadState::listEntries:
                ++list;
                if (readLookupList(load, t.lookupLists[list], list) && list == t.lookupCount) state = LoadState::done;
                break;
            case LoadState::done:
                break;
            }
        }
        // The reader is closed whether or not the load failed.
        closeItems(load.reader);
        if (load.problem.empty()) {
            // A file that ends after the panels simply has no lookup lists.
            if (state == LoadState::header)
                fail(load, "NO DEFINEIX CAP PANELL", "it defines no panel");
            else if (state == LoadState::panels)
                fail(load, "S'ACABA ABANS DEL " + panelName(panel + 1), "it ends before " + panelInEnglish(panel + 1));
            else if (state == LoadState::listEntries)
                fail(load, "S'ACABA ABANS DE LA " + listName(list + 1), "it ends before " + listInEnglish(list + 1));
            else if (state == LoadState::lookups)
                t.lookupLists.assign(1, LookupList{});
        }
        // References are checked only when the tables are complete.
        if (load.problem.empty()) checkReferences(load, t);
    }

    if (load.problem.empty()) {
        // The tables are moved in only when whole, so a failed load never leaves a half-read form.
        formTables = std::move(t);
        formTables.loadError.clear();
        formTables.loadReason.clear();
    } else {
        // On failure the previous form is dropped too, not kept.
        formTables = FormTables{};
        // What is wrong inside a damaged file stays in the form's own language: it
        // is for whoever mends the file.
        formTables.loadError =
            translateText("FITXER DE FORMULARI ") + os::mapPath(fileName) + ": " + load.problem + ".";
        formTables.loadReason = "the form " + os::mapPath(fileName) + ": " + load.reason;
    }
    // An empty string means the form loaded.
    return formTables.loadError;
}
