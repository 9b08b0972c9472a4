// A connection string of any bytes (ZELDB, or [Dades] Servidor of Vesk.ini):
// read as the server store reads it before connecting. A string that cannot be
// read says why; every setting it keeps is a libpq keyword with a value; a
// secret taken out of a text is gone from it.
//
// Input: a secret (a piece), then the string.
#include <set>

#include <libpq-fe.h>

#include "fuzz/fuzz_support.h"
#include "platform/recman/server_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const std::string secret(in.piece());
    const std::string text(in.rest());
    if (text.find('\0') != std::string::npos) return 0;  // a C string ends there: the setting cannot hold one

    static const std::set<std::string> keywords = [] {
        std::set<std::string> all;
        PQconninfoOption* defaults = PQconndefaults();
        for (PQconninfoOption* o = defaults; o != nullptr && o->keyword != nullptr; ++o) all.insert(o->keyword);
        PQconninfoFree(defaults);
        return all;
    }();

    const recman::ServerConnection settings = recman::readServerConnection(text, "fuzz");
    FUZZ_CHECK(settings.readable || !settings.fault.empty());
    if (settings.readable) {
        FUZZ_CHECK(settings.keywords.size() == settings.values.size());
        for (const std::string& k : settings.keywords) FUZZ_CHECK(keywords.count(k) != 0);
    }
    recman::connectionStringFault(text);
    recman::holdsPassword(text);

    // The replacement is made of stars: a secret without one cannot be in it.
    const std::string hidden = recman::withoutSecret(text, secret);
    if (!secret.empty() && secret.find('*') == std::string::npos) FUZZ_CHECK(hidden.find(secret) == std::string::npos);
    return 0;
}
