// The INI reader on any file: a section and a key from the input, the rest is the file.
#include <algorithm>
#include <cctype>

#include "session/ini_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const std::string section(in.piece());
    const std::string key(in.piece());
    const std::string contents(in.rest());
    static const std::string folder = fuzzsupport::scratchFolder("ini");
    static const std::string file = folder + "Fuzz.ini";
    fuzzsupport::writeFile(file, contents);

    // A value lies inside one line, is read afresh (the same twice), is cut short
    // of any length, and is found alike through a "\" name in another case.
    const std::string value = getIniValue(file, section, key);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(value.size() < 100000);
    FUZZ_CHECK(getIniValue(file, section, key) == value);
    FUZZ_CHECK(getIniValue(folder + "FUZZ.INI", section, key) == value);
    getIniValue(folder + "FUZZ.INI", "Usuari", "DatOrdre");

    // A section of its own appended after whatever the file holds is found, unless
    // the file already names it.
    std::string lower = contents;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("zzfuzz") == std::string::npos) {
        fuzzsupport::writeFile(file, contents + "\r\n[ZZFUZZ]\r\nZZKEY=found\r\n");
        FUZZ_CHECK(getIniValue(file, "ZZFUZZ", "ZZKEY") == "found");
    }
    return 0;
}
