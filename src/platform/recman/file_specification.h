// The file specification block of a data file: what create receives, what stat
// hands back, and the key definitions the engine derives from it.
//
// Layout (all integers little-endian):
//   0  2  record length (fixed part)
//   2  2  page size (kept, not used by this engine)
//   4  2  number of keys
//   6  4  number of records (filled in by stat; ignored at create)
//  10  2  file flags (0x0001 = variable-length records)
//  12  4  not used here
//  16 16  key segment descriptors, all segments of all keys in key order:
//            0 2 position in the record, 1-based
//            2 2 length in bytes
//            4 2 flags (see below)
//            6  4 not used here
//           10  1 key type, when flag 0x0100 is set (KeyType)
//           11  1 null value (the null flags are refused, see below)
//           12  4 not used here
//   ..    alternate collating sequence right after the last descriptor:
//            one identifying byte, an 8-byte name, a 256-byte translation table.
//
// A key is a run of descriptors ending with the first one whose 0x0010 flag is
// clear; its length is the sum of its segment lengths.
//
// KEY TYPES. A segment without flag 0x0100 is a string, or an unsigned
// little-endian number when flag 0x0004 is set. With 0x0100 the type byte says
// what it holds; normalizeKey is the one definition of every type's order, and
// both stores compare the normalised forms as bytes. A type this engine does
// not order (or a width its type cannot have), autoincrement (it would need
// values drawn at insert) and the null flags 0x0008 and 0x0200 (records left
// out of an index) are refused with 49, at create and at open, so no file is
// ever walked in a wrong order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace recman {

constexpr uint16_t segmentDuplicates = 0x0001;
constexpr uint16_t segmentModifiable = 0x0002;
constexpr uint16_t segmentBinary = 0x0004;
constexpr uint16_t segmentNull = 0x0008;
constexpr uint16_t segmentContinues = 0x0010;
constexpr uint16_t segmentAlternate = 0x0020;
constexpr uint16_t segmentDescending = 0x0040;
constexpr uint16_t segmentExtendedType = 0x0100;
constexpr uint16_t segmentAnyNull = 0x0200;
constexpr uint16_t segmentNoCase = 0x0400;

// Key types (descriptor byte 10, with flag 0x0100), and how each orders.
enum KeyType : uint8_t {
    keyString = 0,          // bytes (collated or case-blind when the flags say)
    keyInteger = 1,         // signed little-endian, 1, 2, 4 or 8 bytes
    keyFloat = 2,           // IEEE little-endian, 4 or 8 bytes; -0 equals 0
    keyDate = 3,            // day, month, year (2 bytes little-endian): by year, month, day
    keyTime = 4,            // hundredths, second, minute, hour: by hour first
    keyDecimal = 5,         // packed BCD, sign in the last nibble (0xB or 0xD negative)
    keyMoney = 6,           // as decimal
    keyLogical = 7,         // unsigned little-endian, 1 or 2 bytes
    keyNumeric = 8,         // ASCII digits (leading blanks are zeros), sign overpunched in the last
    keyBfloat = 9,          // refused
    keyLstring = 10,        // length byte, then the text: by the text, then the length
    keyZstring = 11,        // text up to the first zero byte
    keyUnsignedBinary = 14, // unsigned little-endian, any width
    keyAutoincrement = 15,  // refused
};

constexpr uint16_t fileVariableLength = 0x0001;

constexpr std::size_t specificationHeaderSize = 16;
constexpr std::size_t segmentSize = 16;
constexpr std::size_t acsSize = 1 + 8 + 256;
constexpr std::size_t recordCountOffset = 6;

// THE CODEC. The block's fields as they stand, unchecked: what every reader and
// writer of a specification block goes through (create and stat here, the data
// layer's dictionaries and key shapes, zelutil, the tests).
struct SegmentDescriptor {
    uint16_t position = 1;  // 1-based offset in the record
    uint16_t length = 0;
    uint16_t flags = 0;     // segmentContinues is added between segments by the encoder
    uint8_t type = 0;       // KeyType, when flags hold segmentExtendedType
    uint8_t nullValue = 0;
};

constexpr uint8_t collatingSequenceId = 0xAC;

struct SpecificationBlock {
    uint16_t recordLength = 0;
    uint16_t pageSize = 1024;
    std::vector<std::vector<SegmentDescriptor>> keys;  // key 0 first
    uint32_t recordCount = 0;
    uint16_t fileFlags = 0;
    // A collating sequence follows the descriptors: its identifying byte is
    // neither blank nor zero (those are the padding of a caller's buffer).
    bool hasCollatingSequence = false;
    std::string collatingName;  // 8 bytes, blank padded
    std::array<uint8_t, 256> collatingTable{};
    uint8_t collatingId = collatingSequenceId;
    // Decoding only: the number of keys the header declares, whether every
    // descriptor it declares was there, and where the descriptors end.
    uint16_t declaredKeys = 0;
    bool complete = true;
    std::size_t descriptorsEnd = 0;
};

// Reads a block as it stands. Keys are runs of descriptors up to the first
// one without segmentContinues; a block cut off keeps the keys it holds whole
// and says it is not complete. False when it is shorter than its header.
bool decodeSpecification(const uint8_t* data, std::size_t length, SpecificationBlock& block);
// The block's bytes: header, descriptors (segmentContinues added to all but a
// key's last segment; other flags as given), then the collating sequence when
// there is one.
std::string encodeSpecification(const SpecificationBlock& block);

// Limits of this engine. Keys longer than 255 bytes cannot travel in the key
// buffer; a fixed part above 65535 cannot be written in the two-byte field.
constexpr int maxKeys = 119;
constexpr int maxSegments = 255;
constexpr int maxKeyLength = 255;

struct KeySegment {
    uint16_t offset = 0;  // 0-based offset in the record
    uint16_t length = 0;
    uint16_t flags = 0;
    uint8_t type = keyString;  // the KeyType the segment orders by (also for segments without 0x0100)
};

// Invariant: every segment lies inside the fixed part of the record, length >= 1,
// and length <= maxKeyLength.
struct KeyDefinition {
    std::vector<KeySegment> segments;
    uint16_t length = 0;      // sum of the segment lengths
    bool duplicates = false;  // flag 0x0001 on the first segment
    // Every segment is a string that keeps its bytes (no collating, case or
    // descending flag) and each follows the one before in the record: the
    // normalised key is the record's bytes from the first segment's offset.
    // Set by parseSpecification; false leaves normalizing to every segment.
    bool plainRun = false;
};

// A parsed and checked specification. block holds the bytes as received, from
// offset 0 up to the end of the collating sequence when there is one (a segment
// uses it, or its identifying byte is neither blank nor zero), otherwise up to
// the end of the last descriptor; the record count in it is zero.
struct FileSpecification {
    uint16_t recordLength = 0;
    uint16_t fileFlags = 0;
    std::vector<KeyDefinition> keys;
    bool hasAlternate = false;
    uint8_t alternate[256] = {};
    std::string block;
};

// Checks a specification offered to create (or read back from a data file).
// Returns 0, or the status that create reports: 26 bad number of keys or
// descriptors cut off, 27 a segment outside the record, 28 bad record length or
// a block shorter than its header, 29 bad key length, 48 a segment that wants the
// collating sequence when none follows the descriptors, 49 a key type (or its
// width, or a null flag) this engine does not order.
int16_t parseSpecification(const uint8_t* data, std::size_t length, FileSpecification& specification);

// The key's own bytes as they stand in the record (segments concatenated).
// record must hold at least the fixed part.
std::string extractKey(const KeyDefinition& key, const uint8_t* record);

// The form of a key value in which memcmp order is the index order, of the
// key's own length: each segment in the form of its type (KeyType; numbers
// big-endian with the sign made to sort, strings collated or upper-cased when
// the flags say), descending segments inverted. value holds the key's bytes;
// when it is shorter than the key it counts as extended with zero bytes.
std::string normalizeKey(const FileSpecification& specification, const KeyDefinition& key, const uint8_t* value,
                         std::size_t valueLength);

// normalizeKey of the key's bytes in a record of size bytes (bytes past its
// end count as zero), into out: what a walk does for every row, so out's own
// buffer is reused.
void normalizeRecordKey(const FileSpecification& specification, const KeyDefinition& key, const uint8_t* record,
                        std::size_t size, std::string& out);

}  // namespace recman
