// Whole data files copied between the stores exactly as they stand: every
// record with its position and, on every key, its place among equal values,
// and the number the next position is drawn after. The administrator's tools
// (migrate, backup, restore) are built on these; a program's own reads and
// writes go through btrcall.
//
// What each copy promises:
//  - one moment: a source is read in one read transaction (on the server, a
//    repeatable-read snapshot, which a caller may share among several files);
//  - all or nothing: a target on the server is made and filled in one
//    transaction; a new embedded file is built beside its place and linked in
//    when whole; records replaced in an embedded file change in one write
//    transaction. A copy that fails or is killed leaves no trace on the target;
//  - checked: before the target is committed, each of its keys gives the same
//    count and the same checksum of (position, record) in that key's order as
//    the source's;
//  - exclusive where it says so: a source or target someone has open is
//    refused with 85, and nothing changes.
// The embedded side goes through the record manager for its opens (a journal
// written for another copy of a file is set aside there), so the process must
// be on the embedded store (useStore("")) while it copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace recman {

// One key's count and checksum (FNV-1a over each record's position, 8 bytes
// little-endian, its length, 4 bytes, and its bytes, in the key's order).
struct KeySum {
    int64_t records = 0;
    uint64_t sum = 1469598103934665603ull;
    bool operator==(const KeySum&) const = default;
};
using FileSums = std::vector<KeySum>;

// What a copy did: the records and sums of what the target holds afterwards,
// and, on failure or refusal, a message naming the file.
struct CopyReport {
    FileSums sums;
    bool alreadyThere = false;  // the target held the same records already: left as it was
    std::string message;
};

// What to do with a target that exists.
enum class ExistingTarget {
    refuse,   // 59 (a backup never replaces anything)
    migrate,  // the same records: left alone (alreadyThere); no records and the same
              // specification: filled; anything else: 59, left as it is
    replace,  // its records replaced, when its specification is the same (restore)
};

// A connection of its own to a database server, for copies; letting go of it
// ends the connection.
struct ServerLink;
struct ServerLinkEnd {
    void operator()(ServerLink* link) const;
};
using ServerLinkPtr = std::unique_ptr<ServerLink, ServerLinkEnd>;
// root: the installation root the names are under (server_catalogue.h).
// Empty, with the reason in error, when the server cannot be reached.
// source: where the connection string came from, for messages.
ServerLinkPtr connectServer(const std::string& connection, const std::string& rootDir, std::string& error,
                            const std::string& source = "ZELDB");
// Every later read through link, until endSnapshot, sees the database of one
// moment. 0, or a status with error.
int16_t beginSnapshot(ServerLink& link, std::string& error);
void endSnapshot(ServerLink& link);
// The names of the catalogue (in the snapshot, when one is open), in order;
// ids, when given, receives each name's file id.
int16_t listServerFiles(ServerLink& link, std::vector<std::string>& names, std::string& error,
                        std::vector<int64_t>* ids = nullptr);
// What to tell of a catalogue row whose name leads out of the installation
// at root (zel_create_file refuses such names; a row from before it did, or
// one the owner wrote by hand): which row, and how its owner removes it.
std::string strayCatalogueRow(const std::string& name, int64_t id, const std::string& root);
// The catalogue's name of a path, or false when it lies outside the root.
bool serverNameOf(const ServerLink& link, const std::string& path, std::string& name);

// The embedded file at path onto the server under name.
// exclusiveSource: the source is opened exclusively for the whole copy.
int16_t copyToServer(const std::string& path, bool exclusiveSource, ServerLink& link, const std::string& name,
                     ExistingTarget existing, CopyReport& report);
// The server's file name into an embedded file at path. exclusiveSource: no
// one may have it open for the whole copy (else it is read in the snapshot
// begun by beginSnapshot, or in one of its own).
int16_t copyFromServer(ServerLink& link, const std::string& name, bool exclusiveSource, const std::string& path,
                       ExistingTarget existing, CopyReport& report);
// An embedded file's records (the copy at source) into the embedded file at
// target, replacing its records while no one else has it open.
int16_t restoreEmbedded(const std::string& source, const std::string& target, CopyReport& report);
// The count and sums of an embedded file, read in one transaction.
int16_t embeddedSums(const std::string& path, FileSums& sums, std::string& error);

// One piece of a binary COPY answer as PQgetCopyData hands it (header: the
// COPY header comes first, until it has been read): each row's fields in order
// (an empty view for a NULL) to each, until each answers non-zero, which is
// returned. A piece whose counts or lengths run past its end, or that does not
// begin with COPY's header when one is due, is refused with statusIoError and
// the reason in error; the rows before the fault have been handed out.
using CopyRowSink = std::function<int16_t(const std::vector<std::string_view>& fields)>;
int16_t readCopyPiece(std::string_view piece, bool& header, const CopyRowSink& each, std::string& error);

// The embedded store's database of an empty data file (sqlite_store.cpp).
struct FileSpecification;
int16_t buildEmbeddedFile(const std::string& path, const FileSpecification& specification);

}  // namespace recman
