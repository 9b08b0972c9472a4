// The form file on any bytes, read in Catalan or through a language file.
#include "session/form_file.h"
#include "session/module_identity.h"
#include "session/language_files.h"
#include "session/session_settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    static const std::string root = fuzzsupport::scratchFolder("form");
    static const std::string forms = fuzzsupport::scratchFolder("form/FORMS");
    static const std::string locale = fuzzsupport::scratchFolder("form/LOCALE");
    // The language file is written once per process, before the first input, by the static
    // initialiser.
    static const bool languageFile = [] {
        fuzzsupport::writeFile(locale + "FUZZ.LNG", "\"Nom: \",\"Nome: \",\"Nom: \",\"Nombre: \"\r\nS,Si,Oc,S\xA1\r\n");
        return true;
    }();
    (void)languageFile;
    sessionSettings = SessionSettings{};
    sessionSettings.rootDir = root;
    // Bit 0 of the first byte picks Spanish, read through FUZZ.LNG, or Catalan.
    sessionSettings.languageCode = (in.byte() & 1) ? "SPA" : "CAT";
    moduleIdentity = ModuleIdentity{};
    moduleIdentity.moduleName = "FUZZ";
    languageFileState = LanguageFileState{};
    formTables = FormTables{};
    // All the remaining bytes become FUZZ.JPN, the file loadForm("FUZZ") reads.
    fuzzsupport::writeFile(forms + "FUZZ.JPN", in.rest());
    const std::string error = loadForm("FUZZ");

    // What the form driver relies on once the form loaded.
    const FormTables& t = formTables;
    FUZZ_CHECK(error == t.loadError);
    if (error.empty()) {
        FUZZ_CHECK(t.panelCount >= 0 && t.maxFields >= 0 && t.lookupCount >= 0);
        // Each table holds one more entry than its count, so indices 1 through the count are
        // valid.
        FUZZ_CHECK(t.formPanels.size() == static_cast<size_t>(t.panelCount) + 1);
        FUZZ_CHECK(t.formFields.size() == static_cast<size_t>(t.panelCount) + 1);
        FUZZ_CHECK(t.lookupLists.size() == static_cast<size_t>(t.lookupCount) + 1);
        for (int p = 1; p <= t.panelCount; ++p) {
            FUZZ_CHECK(t.formFields[p].size() == static_cast<size_t>(t.maxFields) + 1);
            // A panel may claim more fields than maxFields; for example, a fieldCount of 12 with a
            // maxFields of 8 checks only 8.
            const int used = std::min<int>(t.formPanels[p].fieldCount, t.maxFields);
            for (int i = 1; i <= used; ++i) {
                const FormField& f = t.formFields[p][i];
                // A field's value is as long as its width, and a negative width gives an empty
                // value.
                FUZZ_CHECK(f.value.size() == static_cast<size_t>(std::max<int>(f.width, 0)));
            }
        }
    } else {
        // A failed load must leave no panels behind.
        FUZZ_CHECK(t.panelCount == 0);
    }
    // The tables are emptied so that the next run starts from nothing.
    formTables = FormTables{};
    return 0;
}
