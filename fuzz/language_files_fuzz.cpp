// The language file on any bytes: a language and a text from the input, the rest
// is the module's .LNG file.
#include "session/language_files.h"
#include "session/module_identity.h"
#include "session/session_settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    static const char* const languages[] = {"SPA", "GLG", "OCI", "CAT", "ES "};
    static const std::string root = fuzzsupport::scratchFolder("language");
    static const std::string folder = fuzzsupport::scratchFolder("language/LOCALE");
    sessionSettings = SessionSettings{};
    sessionSettings.rootDir = root;
    const int language = in.byte() % 5;
    sessionSettings.languageCode = languages[language];
    moduleIdentity = ModuleIdentity{};
    moduleIdentity.moduleName = "FUZZ";
    languageFileState = LanguageFileState{};
    const std::string text(in.piece());
    const std::string contents(in.rest());
    fuzzsupport::writeFile(folder + "FUZZ.LNG", contents);

    // Read afresh and alike each time; Catalan, and a language without an item of
    // its own, leave every text as it is.
    const std::string translated = translateText(text);
    FUZZ_CHECK(translateText(text) == translated);
    if (language >= 3) FUZZ_CHECK(translated == text);
    translateText("REBUT");

    // The first record wins: one put before whatever the file holds is found.
    static const char* const expected[] = {"es", "gl", "oc", "ZZFUZZ", "ZZFUZZ"};
    fuzzsupport::writeFile(folder + "FUZZ.LNG", "ZZFUZZ,gl,oc,es\r\n" + contents);
    FUZZ_CHECK(translateText("ZZFUZZ") == expected[language]);
    return 0;
}
