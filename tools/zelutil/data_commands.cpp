// Data file commands: create, load, save, stat.
//
// The sequential file of load and save is the record manager's classic unload
// format, so data unloaded from an existing installation loads as it is: for each
// record its length in ASCII decimal, a comma, exactly that many bytes, CR LF; the
// file ends with Ctrl-Z. Records may hold any byte (CR, LF and Ctrl-Z included), so
// the reader goes by the length prefix and never by lines.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_build.h"
#include "data/installation_store.h"
#include "platform/os/os.h"
#include "platform/recman/btrcall.h"
#include "session/session_settings.h"
#include "tools/zelutil/command_line.h"
#include "tools/zelutil/commands.h"
#include "tools/zelutil/installation_root.h"
#include "tools/zelutil/progress.h"

namespace {

// Exit codes as commands.h lists them; bad usage (2) comes from usage() instead.
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
// Written after the last record by save, and taken by the reader as the end of input only where a
// length prefix would start.
constexpr char endOfFileMark = 0x1A;
// Largest record the engine keeps (variable-length files); the read buffer of save.
constexpr std::size_t largestRecord = 1u << 20;

// Gives words for the statuses these commands meet; any other status gets the general text, and
// statusMessage keeps the number either way.
const char* statusText(int16_t status) {
    switch (status) {
        case recman::statusIoError: return "I/O error";
        case recman::statusFileNotOpen: return "file not open";
        case recman::statusDuplicateKey: return "duplicate value on a unique key";
        case recman::statusInvalidKeyNumber: return "no such key";
        case recman::statusFileNotFound: return "file not found";
        case recman::statusInvalidFileName: return "bad file name";
        case recman::statusDataBufferTooShort: return "record longer than the buffer";
        case recman::statusCreateIoError: return "cannot create the file";
        case recman::statusInvalidKeyCount: return "bad number of keys";
        case recman::statusInvalidKeyPosition: return "key segment outside the record";
        case recman::statusInvalidRecordLength: return "bad record length";
        case recman::statusInvalidKeyLength: return "bad key length";
        case recman::statusNotADataFile: return "not a data file";
        case recman::statusTransactionActive: return "a transaction is already active";
        case recman::statusAccessDenied: return "access denied";
        case recman::statusInvalidAcs: return "bad collating sequence";
        case recman::statusFileExists: return "file already exists";
        case recman::statusRecordLocked: return "record locked by another program";
        case recman::statusFileLocked: return "file locked by another program";
        case recman::statusDiskFull: return "disk full";
        default: return "record manager error";
    }
}

// Each failure of these commands is one line on stderr and exitFailure; unlike the backup
// commands, no status number is added here, since callers put statusMessage into the text when
// there is one.
int fail(const char* command, const std::string& what) {
    std::fprintf(stderr, "zelutil %s: %s\n", command, what.c_str());
    return exitFailure;
}

std::string statusMessage(int16_t status) {
    // A file-not-found status reads "status N, file not found", N being its number.
    std::string text = "status " + std::to_string(status) + ", " + statusText(status);
    // On a database server, which server and why (a full disk says so).
    if (status == recman::statusIoError || status == recman::statusAccessDenied ||
        status == recman::statusInvalidFileName || status == recman::statusDiskFull) {
        // Added only when the store gives a reason; an empty reason leaves the text as the number
        // and the words.
        const std::string why = recman::storeFailure();
        if (!why.empty()) text += " (" + why + ")";
    }
    return text;
}

// Positional arguments; false when an unknown option is present.
bool positionals(int argc, char** argv, std::vector<std::string>& out) {
    for (int i = 0; i < argc; ++i) {
        // A lone "-" has no second character and counts as a positional; --help never gets here,
        // because callers test wantsHelp first and stop there.
        if (argv[i][0] == '-' && argv[i][1] != '\0') return false;
        out.push_back(argv[i]);
    }
    return true;
}

// An open data file for the commands: its position block and path.
struct OpenData {
    // The position block passed to every btrcall on this file, from open to close.
    uint8_t block[128] = {};
    // Set only when the open succeeded, so closeData can be called on any path without closing a
    // file that was never opened.
    bool open = false;
};

int16_t openData(OpenData& f, const std::string& path, int8_t mode) {
    uint8_t key[256] = {};
    // The path goes into a 256-byte key buffer with at least one zero after it; a path longer than
    // 255 bytes is refused as file not found without calling the record manager.
    if (path.size() > 255) return recman::statusFileNotFound;
    std::memcpy(key, path.data(), path.size());
    uint8_t owner[1] = {0};
    uint32_t length = 0;
    // The store is chosen again on each open, from the session's root folder.
    chooseInstallationStore(sessionSettings.rootDir);
    // The key length passed is the path's length, which fits the uint8_t because of the check
    // above.
    int16_t status = btrcall(recman::opOpen, f.block, owner, &length, key, static_cast<uint8_t>(path.size()), mode);
    f.open = status == 0;
    return status;
}

void closeData(OpenData& f) {
    if (!f.open) return;
    uint8_t none[1] = {0};
    uint32_t length = 0;
    btrcall(recman::opClose, f.block, none, &length, none, 0, 0);
    f.open = false;
}

int16_t statData(OpenData& f, std::string& spec) {
    // The stat buffer starts as 1536 spaces; length goes in as its size and comes back as the
    // number of bytes filled, and only those reach spec.
    std::vector<uint8_t> buffer(1536, ' ');
    uint8_t key[256] = {};
    uint32_t length = static_cast<uint32_t>(buffer.size());
    int16_t status = btrcall(recman::opStat, f.block, buffer.data(), &length, key, 255, 0);
    if (status == 0) spec.assign(reinterpret_cast<const char*>(buffer.data()), length);
    return status;
}

// ---- create -------------------------------------------------------------

const char createHelp[] =
    "usage: zelutil create DATAFILE XDF\n"
    "Creates an empty data file from a data dictionary (2-byte length, then the\n"
    "file specification). An existing data file is not replaced.\n";

// ---- load ---------------------------------------------------------------

const char loadHelp[] =
    "usage: zelutil load DATAFILE SEQFILE\n"
    "Inserts the records of a sequential file (length, comma, the record's bytes,\n"
    "CR LF; Ctrl-Z at the end) into an existing data file, all in one transaction:\n"
    "if any record is refused, the data file is left as it was.\n";

// Reads the sequential file record by record.
struct SequentialReader {
    std::FILE* in = nullptr;
    // Advanced both by get and by the fread of a record body, so error messages can give the byte
    // at which a failing record starts.
    long long offset = 0;  // bytes consumed so far

    int get() {
        int c = std::getc(in);
        // EOF is not counted, so offset never runs past the bytes actually read.
        if (c != EOF) ++offset;
        return c;
    }
};

enum class SeqResult { record, end, bad };

// One record into `record`; on a bad record `why` says what is wrong.
SeqResult readSequentialRecord(SequentialReader& r, std::string& record, std::string& why) {
    // An end of file or a Ctrl-Z where a record would start ends the input cleanly, so a file
    // without the closing Ctrl-Z is accepted too.
    int c = r.get();
    if (c == EOF || c == endOfFileMark) return SeqResult::end;
    std::size_t length = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
        // At most seven digits, so length stays below 10000000 and cannot overflow; anything above
        // largestRecord is refused just after.
        if (++digits > 7) {
            why = "length prefix too long";
            return SeqResult::bad;
        }
        length = length * 10 + static_cast<std::size_t>(c - '0');
        c = r.get();
    }
    // Needs at least one digit and then a comma: "5,hello\r\n" gives length 5, while ",abc" or
    // "5;" are bad, and a prefix cut off by the end of the file is named as such.
    if (digits == 0 || c != ',') {
        why = c == EOF ? "file ends inside the length prefix" : "bad length prefix (expected digits and a comma)";
        return SeqResult::bad;
    }
    if (length > largestRecord) {
        why = "record length " + std::to_string(length) + " too large";
        return SeqResult::bad;
    }
    // A length of 0 is allowed: "0,\r\n" gives an empty record and no fread at all.
    record.resize(length);
    // The body is read in one call rather than through get, since it may hold any byte; offset is
    // advanced by the count fread returned.
    std::size_t got = length ? std::fread(record.data(), 1, length, r.in) : 0;
    r.offset += static_cast<long long>(got);
    if (got != length) {
        why = "file ends inside the record (" + std::to_string(got) + " of " + std::to_string(length) + " bytes)";
        return SeqResult::bad;
    }
    // CR is read first and, if it is wrong, the LF is not read; a prefix that does not match the
    // record usually shows here, as the bytes after the supposed body are not CR LF.
    if (r.get() != '\r' || r.get() != '\n') {
        why = "record not followed by CR LF (length prefix does not match the record)";
        return SeqResult::bad;
    }
    return SeqResult::record;
}

// ---- save ---------------------------------------------------------------

const char saveHelp[] =
    "usage: zelutil save DATAFILE SEQFILE [--key N]\n"
    "Writes every record of the data file to a sequential file, in the order of\n"
    "key N (0 by default): length, comma, the record's bytes, CR LF; Ctrl-Z at the end.\n";

// ---- stat ---------------------------------------------------------------

const char statHelp[] =
    "usage: zelutil stat DATAFILE\n"
    "Shows the record length, page size, keys with their segments, and the number\n"
    "of records.\n";

// Joins the names of the set bits in table order: flags with the duplicates and modifiable bits
// give "duplicates, modifiable", and flags with no listed bit give "none".
std::string flagWords(uint16_t flags) {
    static const struct {
        uint16_t bit;
        const char* word;
    } words[] = {{keyflag::duplicates, "duplicates"},   {keyflag::modifiable, "modifiable"},
                 {keyflag::binary, "binary"},           {0x0008, "null"},
                 {keyflag::segmented, "segmented"},     {keyflag::collating, "ACS"},
                 {keyflag::descending, "descending"},   {0x0400, "case-insensitive"}};
    std::string out;
    for (const auto& w : words) {
        if (!(flags & w.bit)) continue;
        if (!out.empty()) out += ", ";
        out += w.word;
    }
    return out.empty() ? "none" : out;
}

}  // namespace

int zelutilCreate(int argc, char** argv) {
    const bool help = wantsHelp(argc, argv);
    std::vector<std::string> args;
    // With --help the usage goes to stdout with exit code 0; a wrong count or an unknown option
    // sends it to stderr with 2.
    if (help || !positionals(argc, argv, args) || args.size() != 2) return usage(createHelp, help);
    std::string data = args[0], whyNot;
    const std::string& xdf = args[1];
    std::string spec;
    // The dictionary is read before the installation root is settled, so a bad XDF is reported
    // first.
    if (!readDictionary(xdf, spec))
        return fail("create", xdf + ": cannot read the dictionary (missing, or shorter than its length field)");
    if (!settleInstallationRoot(data, whyNot)) return fail("create", whyNot);
    // The same 255-byte limit openData keeps for names.
    if (data.size() > 255) return fail("create", data + ": name too long");
    int16_t status = createDataFile(data, spec);
    if (status != 0) return fail("create", data + ": " + statusMessage(status));
    return exitOk;
}

int zelutilLoad(int argc, char** argv) {
    const bool help = wantsHelp(argc, argv);
    std::vector<std::string> args;
    if (help || !positionals(argc, argv, args) || args.size() != 2) return usage(loadHelp, help);
    std::string data = args[0], whyNot;
    const std::string& seq = args[1];
    if (!settleInstallationRoot(data, whyNot)) return fail("load", whyNot);

    SequentialReader reader;
    reader.in = os::openFile(seq, "rb");
    // errno is read right after the failed open, before any other call can change it.
    if (!reader.in) return fail("load", seq + ": " + std::strerror(errno));

    DataFileLoad load;
    // Starts the one transaction every record goes into; if it cannot start, the sequential file
    // is closed without a record read.
    int16_t status = beginDataFileLoad(load, data);
    if (status != 0) {
        std::fclose(reader.in);
        return fail("load", data + ": " + statusMessage(status));
    }
    // Used only for the progress fraction; a size of 0 or less shows no fraction (-1).
    const long long seqSize = os::fileSize(seq);
    ProgressLine progress;
    startProgress(progress, "zelutil load", "records", 0);
    std::string record, why;
    long long number = 0;
    for (;;) {
        // Offset where this record begins, for the message if it fails.
        const long long start = reader.offset;
        SeqResult r = readSequentialRecord(reader, record, why);
        if (r == SeqResult::end) break;
        // Counted before the checks, so a bad record is numbered too: a failure on the third
        // record says "record 3".
        ++number;
        if (r == SeqResult::record) {
            status = loadDataRecord(load, record);
            // A length the file does not take is reported with both lengths, e.g. a 90-byte record
            // for a file whose record length is 100.
            if (status == recman::statusInvalidRecordLength)
                why = "record length " + std::to_string(record.size()) + " does not suit the file (record length " +
                      std::to_string(load.recordLength) + ")";
            else if (status != 0)
                why = statusMessage(status);
            else {
                showProgress(progress, number, seqSize > 0 ? static_cast<double>(reader.offset) / seqSize : -1);
                continue;
            }
        }
        // Any failure rolls the whole load back with endDataFileLoad(load, false), so the data
        // file keeps no record of this run.
        endProgress(progress);
        std::fclose(reader.in);
        endDataFileLoad(load, false);
        return fail("load", seq + ": record " + std::to_string(number) + " at byte " + std::to_string(start) + ": " +
                                why + "; " + data + " is unchanged");
    }
    endProgress(progress);
    // getc gives EOF on a read error as well as at the real end, so an end reported by the reader
    // is checked here; a read error also rolls the load back.
    const bool readError = std::ferror(reader.in) != 0;
    std::fclose(reader.in);
    if (readError) {
        endDataFileLoad(load, false);
        return fail("load", seq + ": read error; " + data + " is unchanged");
    }
    // Commits only after the whole input was read without error; a failed commit leaves nothing
    // loaded.
    status = endDataFileLoad(load, true);
    if (status != 0) return fail("load", data + ": " + statusMessage(status) + " while committing; nothing loaded");
    return exitOk;
}

int zelutilSave(int argc, char** argv) {
    const bool help = wantsHelp(argc, argv);
    std::vector<std::string> args;
    long keyNumber = 0;
    bool ok = true;
    // Options and positionals may come in any order; --key takes the next argument as its value.
    for (int i = 0; i < argc && ok; ++i) {
        if (!std::strcmp(argv[i], "--key")) {
            char* end = nullptr;
            if (i + 1 >= argc) {
                ok = false;
                break;
            }
            keyNumber = std::strtol(argv[++i], &end, 10);
            // The whole value must be a number from 0 to 127, so it fits the int8_t key number
            // btrcall takes: "2" is accepted, while "2x", "" and "128" are not.
            ok = *argv[i] != '\0' && *end == '\0' && keyNumber >= 0 && keyNumber <= 127;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            // An unknown option is tolerated only when help was asked for, since usage then goes
            // to stdout with 0 anyway.
            ok = help;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (help || !ok || args.size() != 2) return usage(saveHelp, help);
    std::string data = args[0], whyNot;
    const std::string& seq = args[1];
    if (!settleInstallationRoot(data, whyNot)) return fail("save", whyNot);

    OpenData f;
    int16_t status = openData(f, data, recman::openNormal);
    if (status != 0) return fail("save", data + ": " + statusMessage(status));
    std::string specBytes;
    DataFileSpec spec;
    status = statData(f, specBytes);
    if (status != 0 || !decodeSpecification(specBytes, spec)) {
        closeData(f);
        return fail("save", data + ": cannot read the file statistics");
    }
    // Checked against the file's own keys before anything is written: key 3 in a file with 2 keys
    // fails here.
    if (static_cast<std::size_t>(keyNumber) >= spec.keys.size()) {
        closeData(f);
        return fail("save", data + ": no key " + std::to_string(keyNumber) + " (the file has " +
                                std::to_string(spec.keys.size()) + ")");
    }

    // Written beside the target and renamed over it at the end, so a failed save
    // leaves no half-written file; a device or a pipe is written into.
    const std::string target = os::mapPath(seq);
    // A device or pipe cannot be renamed over, so it is written directly and no temporary file is
    // made.
    const bool inPlace = os::isSpecialFile(target);
    const std::string temporary = inPlace ? target : target + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        const int error = errno;  // closing on a server may set errno again
        closeData(f);
        return fail("save", seq + ": " + std::strerror(error));
    }
    // Sized to the largest record the engine keeps, so any record fits the one buffer every read
    // uses.
    std::vector<uint8_t> buffer(largestRecord);
    uint8_t key[256] = {};
    // The first read starts at the beginning of the chosen key; each later one continues from the
    // record before it.
    uint16_t op = recman::opGetFirst;
    bool writeOk = true;
    ProgressLine progress;
    startProgress(progress, "zelutil save", "records", spec.recordCount);
    long long saved = 0;
    for (;;) {
        // Reset on each pass because btrcall returns the record's length through it.
        uint32_t length = static_cast<uint32_t>(buffer.size());
        status = btrcall(op, f.block, buffer.data(), &length, key, 255, static_cast<int8_t>(keyNumber));
        // The loop ends on the first non-zero status; only statusEndOfFile, checked below, means
        // every record was read.
        if (status != 0) break;
        op = recman::opGetNext;
        // Each record is written as its length, a comma, its bytes and CR LF: a 5-byte record
        // "hello" becomes "5,hello\r\n".
        writeOk = std::fprintf(out, "%u,", length) > 0 && std::fwrite(buffer.data(), 1, length, out) == length &&
                  std::fputs("\r\n", out) >= 0;
        if (!writeOk) break;
        showProgress(progress, ++saved);
    }
    endProgress(progress);
    // Closed before the write results are judged, so the data file is closed on every path that
    // follows.
    closeData(f);
    // The Ctrl-Z mark is written only when every record was; fclose runs in any case, and its
    // failure counts as a write error too.
    if (writeOk) writeOk = std::fputc(endOfFileMark, out) != EOF;
    writeOk = (std::fclose(out) == 0) && writeOk;
    // Write errors are reported before read errors, and the partial temporary file is removed in
    // both cases.
    if (!writeOk) {
        if (!inPlace) std::remove(temporary.c_str());
        return fail("save", seq + ": write error");
    }
    if (status != recman::statusEndOfFile) {
        if (!inPlace) std::remove(temporary.c_str());
        return fail("save", data + ": " + statusMessage(status) + " while reading");
    }
    // Only this rename puts the finished file at the target, so a file already there is replaced
    // only after a complete save.
    if (!inPlace && std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        std::remove(temporary.c_str());
        return fail("save", seq + ": " + std::strerror(error));
    }
    return exitOk;
}

int zelutilStat(int argc, char** argv) {
    const bool help = wantsHelp(argc, argv);
    std::vector<std::string> args;
    if (help || !positionals(argc, argv, args) || args.size() != 1) return usage(statHelp, help);
    std::string data = args[0], whyNot;
    if (!settleInstallationRoot(data, whyNot)) return fail("stat", whyNot);
    OpenData f;
    int16_t status = openData(f, data, recman::openNormal);
    if (status != 0) return fail("stat", data + ": " + statusMessage(status));
    std::string specBytes;
    status = statData(f, specBytes);
    // Closed right after the stat, so decoding and printing run with the file closed.
    closeData(f);
    DataFileSpec spec;
    if (status != 0) return fail("stat", data + ": " + statusMessage(status));
    if (!decodeSpecification(specBytes, spec)) return fail("stat", data + ": the file statistics are damaged");

    std::printf("File: %s\n", args[0].c_str());
    std::printf("Record length: %u%s\n", spec.recordLength, (spec.fileFlags & 0x0001) ? " (variable-length records)" : "");
    std::printf("Page size: %u\n", spec.pageSize);
    std::printf("Records: %u\n", spec.recordCount);
    std::printf("Keys: %zu\n", spec.keys.size());
    for (std::size_t k = 0; k < spec.keys.size(); ++k) {
        unsigned length = 0;
        // A key's length is the sum of its segments: segments of 4 and 10 bytes give 14.
        for (const KeySegmentSpec& s : spec.keys[k]) length += s.length;
        // Whether duplicates are allowed is read from the flags of the key's first segment.
        const bool duplicates = spec.keys[k][0].flags & keyflag::duplicates;
        std::printf("  Key %zu: %u bytes, %zu segment%s, %s\n", k, length, spec.keys[k].size(),
                    spec.keys[k].size() == 1 ? "" : "s", duplicates ? "duplicates allowed" : "unique");
        for (std::size_t s = 0; s < spec.keys[k].size(); ++s) {
            const KeySegmentSpec& seg = spec.keys[k][s];
            std::printf("    segment %zu: position %u, length %u, flags %s\n", s + 1, seg.position, seg.length,
                        flagWords(seg.flags).c_str());
        }
    }
    if (spec.hasCollatingSequence) {
        std::string name = spec.collatingName;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        std::printf("Alternate collating sequence: %s\n", name.c_str());
    }
    return exitOk;
}
