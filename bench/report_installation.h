// The installation the report benchmarks run on: owners, properties, units and
// their monthly receipts, the same every time (a fixed random seed), so the
// embedded and the server copies hold the same records.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/record_layouts.h"
#include "platform/os/os.h"
#include "tests/support/test_support.h"

namespace benchinstall {

// 999 properties (the most the form's 3-digit code field reaches) of 80 units,
// 12 to 30 monthly receipts a unit: about 1.7 million receipts.
struct Size {
    int properties = 999;
    int units = 80;
    // "-<P>x<U>": the suffix of the kept folders of this size.
    std::string suffix() const { return "-" + std::to_string(properties) + "x" + std::to_string(units); }
};

struct Receipt {
    int property, unit;
    long issue;
    int number;
    long collected;
    int32_t amount;
    char state, kind;
};

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

inline long addMonths(int firstYear, int monthIndex, int day) {
    const int year = firstYear + monthIndex / 12;
    const int month = monthIndex % 12 + 1;
    return year * 10000L + month * 100L + day;
}

// Monthly receipts from a starting month; the last one or two are still pending,
// a few were returned by the bank, most were collected some days after issue.
template <typename Sink>
void generateReceipts(const Size& o, Sink&& sink) {
    std::mt19937 random(20240320);
    for (int p = 1; p <= o.properties; ++p) {
        for (int u = 1; u <= o.units; ++u) {
            const int count = 12 + static_cast<int>(random() % 19);
            const int firstMonth = static_cast<int>(random() % (48 - count + 1));
            const int32_t rent = 30000 + static_cast<int32_t>(random() % 120000);
            const int pending = 1 + static_cast<int>(random() % 2);
            for (int i = 0; i < count; ++i) {
                Receipt r{p, u, addMonths(2021, firstMonth + i, 1), i % 99 + 1, 0, rent, 'C', 'P'};
                const unsigned roll = random() % 100;
                if (i >= count - pending) {
                    r.state = 'P';
                } else if (roll < 3) {
                    r.state = 'D';
                } else {
                    r.state = roll < 5 ? 'I' : 'C';
                    r.collected = addMonths(2021, firstMonth + i, 2 + static_cast<int>(random() % 20));
                }
                if (random() % 100 < 4) r.kind = 'A';  // an extra charge, not listed
                if (random() % 100 < 2) r.amount = -r.amount / 10;  // a refund
                sink(r);
            }
        }
    }
}

inline std::string receiptRecordOf(const Receipt& r) {
    return receiptRecord({r.property, r.unit, r.issue, r.number, r.collected, r.amount, r.state, r.kind});
}

// The records of the owners, properties and units files.
struct MasterRecords {
    int ownerCount = 0;
    std::vector<std::string> owners, properties, units;

    explicit MasterRecords(const Size& o) {
        ownerCount = o.properties / 4 + 1;
        for (int i = 1; i <= ownerCount; ++i) owners.push_back(ownerRecord(i, "PROPIETARI " + std::to_string(i)));
        for (int p = 1; p <= o.properties; ++p)
            properties.push_back(
                propertyRecord(p, (p - 1) % ownerCount + 1, "FINCA " + std::to_string(p), p % 3 == 0 ? 'P' : ' '));
        for (int p = 1; p <= o.properties; ++p)
            for (int u = 1; u <= o.units; ++u)
                units.push_back(unitRecord(p, u, "LLOGATER " + std::to_string(p) + "-" + std::to_string(u),
                                           std::to_string(u / 4 + 1) + "r " + std::to_string(u % 4 + 1) + "a"));
    }

    // The fields of a receipt's line in a plain table: the receipt with its
    // property's name and mark, its owner's name and its unit's holder and
    // designation, as the report shows them.
    struct Joined {
        std::string propertyName, mark, ownerName, designation, holder;
    };
    Joined joined(const Size& o, const Receipt& r) const {
        const std::string& unitRec = units[static_cast<std::size_t>((r.property - 1) * o.units + r.unit - 1)];
        const std::string& propRec = properties[static_cast<std::size_t>(r.property - 1)];
        const std::string& ownerRec = owners[static_cast<std::size_t>((r.property - 1) % ownerCount)];
        return {propRec.substr(8, 30), std::string(1, propRec[141]), ownerRec.substr(2, 30), unitRec.substr(38, 10),
                unitRec.substr(8, 30)};
    }
};

// The session files of an installation: company name, session date, printer and language.
inline std::string sessionIni() { return "[Empresa]\r\nNom=FINQUES BENCH SL\r\n"; }
inline std::string terminalIni(const std::string& language) {
    return "[Sistema]\r\nData=20240320\r\nSortida=LPT1\r\nIdioma=" + language + "\r\n";
}

// zelutil report checks its arguments against the installation's form: the
// form of the source tree goes into FORMS.
inline bool copyForm(const std::string& root) {
    std::string form;
    os::makeDirectories(root + "FORMS");
    if (!os::readWholeFile(testsupport::sourceDir() + "/runtime/FORMS/RPTREBUT.JPN", form) ||
        !os::writeFileAtomically(root + "FORMS/RPTREBUT.JPN", form)) {
        std::fprintf(stderr, "cannot copy the form into %s\n", root.c_str());
        return false;
    }
    return true;
}

}  // namespace benchinstall
