// File specification blocks: checking what create receives, and the key forms.
#include "platform/recman/file_specification.h"

#include <algorithm>
#include <cstring>

#include "platform/recman/btrcall.h"

namespace recman {

namespace {

// Reads a little-endian 16-bit value: the bytes 0x34, 0x12 give 0x1234.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The type a segment orders by, or false when this engine cannot order it.
bool segmentType(uint16_t flags, uint8_t typeByte, uint16_t length, uint8_t& type) {
    // Either null flag makes a segment one this engine cannot order, so parseSpecification answers
    // statusInvalidKeyType for it.
    if (flags & (segmentNull | segmentAnyNull)) return false;
    // Without the extended-type flag the type byte is ignored, and only the binary flag chooses
    // between unsigned little-endian and plain bytes.
    if (!(flags & segmentExtendedType)) {
        type = (flags & segmentBinary) ? keyUnsignedBinary : keyString;
        return true;
    }
    type = typeByte;
    switch (typeByte) {
    case keyString: case keyZstring: case keyUnsignedBinary: case keyDecimal: case keyMoney: case keyNumeric:
    case keyLstring:
        return true;
    // The width checks keep the normalisers from meeting a width their layout does not fit, such
    // as a 3-byte integer whose sign byte would land in the wrong place.
    case keyInteger: return length == 1 || length == 2 || length == 4 || length == 8;
    case keyFloat: return length == 4 || length == 8;
    case keyDate: case keyTime: return length == 4;
    case keyLogical: return length == 1 || length == 2;
    default: return false;  // bfloat, autoincrement, notes, bits and the rest
    }
}

// Text segments: translated through the collating sequence, or upper-cased.
void collate(const FileSpecification& specification, const KeySegment& s, uint8_t* b, uint8_t* e) {
    // The table is used only when the file carries one; otherwise a no-case segment upper-cases a
    // to z, and any other segment keeps its bytes.
    if ((s.flags & segmentAlternate) && specification.hasAlternate) {
        for (uint8_t* q = b; q < e; ++q) *q = specification.alternate[*q];
    } else if (s.flags & segmentNoCase) {
        for (uint8_t* q = b; q < e; ++q)
            if (*q >= 'a' && *q <= 'z') *q = static_cast<uint8_t>(*q - 'a' + 'A');
    }
}

// Packed BCD: a leading nibble that sorts negatives first, then the digits,
// complemented for a negative value so that larger magnitudes come first.
void normalizeDecimal(uint8_t* b, std::size_t n) {
    // The sign is the low nibble of the last byte; when every digit nibble is zero the value
    // counts as non-negative, so -0 and +0 normalise alike.
    const uint8_t sign = b[n - 1] & 0x0F;
    bool zero = (b[n - 1] >> 4) == 0;
    for (std::size_t i = 0; i + 1 < n; ++i) zero = zero && b[i] == 0;
    const bool negative = (sign == 0x0B || sign == 0x0D) && !zero;
    // Digit nibbles 0 .. 2n-2 move one place right; nibble 0 becomes the sign.
    uint8_t nib[2 * maxKeyLength];
    for (std::size_t i = 0; i < n; ++i) {
        nib[2 * i] = b[i] >> 4;
        nib[2 * i + 1] = b[i] & 0x0F;
    }
    uint8_t out[2 * maxKeyLength];
    out[0] = negative ? 0 : 1;
    // The sign nibble is dropped and the digits shift right. For example, 0x12 0x3C (+123) gives
    // nibbles 1,1,2,3, which is 0x11 0x23, and 0x12 0x3D (-123) gives 0,E,D,C, which is 0x0E 0xDC,
    // so the negative sorts first.
    for (std::size_t i = 0; i + 1 < 2 * n; ++i) out[i + 1] = negative ? static_cast<uint8_t>(0x0F - nib[i]) : nib[i];
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((out[2 * i] << 4) | out[2 * i + 1]);
}

// ASCII digits with the sign overpunched in the last byte ('{' and 'A'..'I' for
// +0..+9, '}' and 'J'..'R' or 'p'..'y' for -0..-9); blanks count as zeros.
// Each digit becomes one byte: 0x80 + d for a positive value, 0x7F - d for a
// negative one, so every negative sorts below every positive.
void normalizeNumeric(uint8_t* b, std::size_t n) {
    // Any byte that is neither a digit nor a sign overpunch in the last place becomes digit 0; '{'
    // also gives 0 and stays positive. For example, "12J" is -121, which becomes 0x7E 0x7D 0x7E.
    bool negative = false;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = b[i];
        uint8_t d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (i + 1 == n && c >= 'A' && c <= 'I') d = c - 'A' + 1;
        else if (i + 1 == n && c >= 'J' && c <= 'R') d = c - 'J' + 1, negative = true;
        else if (i + 1 == n && c >= 'p' && c <= 'y') d = c - 'p', negative = true;
        else if (i + 1 == n && c == '}') negative = true;
        b[i] = d;
    }
    bool zero = true;
    for (std::size_t i = 0; i < n; ++i) zero = zero && b[i] == 0;
    // A zero value marked negative, such as a lone '}', is made positive, so it sorts with +0.
    if (zero) negative = false;
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(negative ? 0x7F - b[i] : 0x80 + b[i]);
}

// One segment's bytes [b, e) turned into their normalised form.
void normalizeSegment(const FileSpecification& specification, const KeySegment& s, uint8_t* b, uint8_t* e) {
    const std::size_t n = static_cast<std::size_t>(e - b);
    switch (s.type) {
    // Reversal makes the value big-endian, so memcmp compares the high byte first.
    case keyUnsignedBinary: case keyLogical:
        std::reverse(b, e);
        break;
    case keyInteger:
        std::reverse(b, e);
        // Flipping the sign bit of the high byte puts negatives first: int16 -1 (FF FF) becomes 7F
        // FF, and 1 (01 00) becomes 80 01.
        b[0] ^= 0x80;
        break;
    case keyFloat: {
        std::reverse(b, e);
        // After reversal b[0] holds the sign and the high exponent bits. The zero test ignores the
        // sign bit, so that -0 and 0 meet at the same form.
        bool zero = (b[0] & 0x7F) == 0;
        for (std::size_t i = 1; i < n; ++i) zero = zero && b[i] == 0;
        if (zero) b[0] = 0;  // -0 is 0
        // A negative is inverted whole, so larger magnitudes sort lower; a positive gets its sign
        // bit set, so it sorts above every negative.
        if (b[0] & 0x80) {
            for (uint8_t* q = b; q < e; ++q) *q = static_cast<uint8_t>(~*q);
        } else {
            b[0] ^= 0x80;
        }
        break;
    }
    case keyDate: {
        // Reorders day, month, year-low, year-high into year-high, year-low, month, day. For
        // example, 05 03 02 01 becomes 01 02 03 05.
        const uint8_t day = b[0], month = b[1];
        b[0] = b[3];
        b[1] = b[2];
        b[2] = month;
        b[3] = day;
        break;
    }
    // Hundredths, second, minute, hour reversed puts the hour first.
    case keyTime:
        std::reverse(b, e);
        break;
    case keyDecimal: case keyMoney:
        normalizeDecimal(b, n);
        break;
    case keyNumeric:
        normalizeNumeric(b, n);
        break;
    case keyZstring: {
        // Bytes after the first zero are cleared, so whatever follows the text cannot change the
        // order; only the text itself is collated.
        uint8_t* end = std::find(b, e, uint8_t{0});
        std::fill(end, e, uint8_t{0});
        collate(specification, s, b, end);
        break;
    }
    case keyLstring: {
        // The text first, zero-padded, then its length: "ab" < "ab\0" < "abc".
        const uint8_t length = static_cast<uint8_t>(std::min<std::size_t>(b[0], n - 1));
        std::memmove(b, b + 1, length);
        std::fill(b + length, e, uint8_t{0});
        collate(specification, s, b, b + length);
        // The length goes in the last byte, after the padding, so equal text padded with zeros is
        // told apart by its length.
        e[-1] = length;
        break;
    }
    default:
        collate(specification, s, b, e);
        break;
    }
    // Inverting after the type's own form reverses memcmp order for that segment only.
    if (s.flags & segmentDescending)
        for (uint8_t* q = b; q < e; ++q) *q = static_cast<uint8_t>(~*q);
}

}  // namespace

bool decodeSpecification(const uint8_t* data, std::size_t length, SpecificationBlock& block) {
    block = SpecificationBlock{};
    // Marked incomplete first, so every early return leaves the block saying it is not complete.
    block.complete = false;
    if (data == nullptr || length < specificationHeaderSize) return false;
    block.recordLength = get16(data);
    block.pageSize = get16(data + 2);
    block.declaredKeys = get16(data + 4);
    // The record count is two 16-bit halves, the low half first.
    block.recordCount = static_cast<uint32_t>(get16(data + 6) | (get16(data + 8) << 16));
    block.fileFlags = get16(data + 10);
    std::size_t offset = specificationHeaderSize;
    block.descriptorsEnd = offset;
    for (int k = 0; k < block.declaredKeys; ++k) {
        std::vector<SegmentDescriptor> key;
        for (;;) {
            // A descriptor that runs past length ends decoding with true: the keys read whole are
            // kept, and complete stays false.
            if (offset + segmentSize > length) return true;
            const uint8_t* d = data + offset;
            offset += segmentSize;
            key.push_back({get16(d), get16(d + 2), get16(d + 4), d[10], d[11]});
            // Only the low byte of the flags says whether the key goes on.
            if ((key.back().flags & 0xFF & segmentContinues) == 0) break;
        }
        block.keys.push_back(std::move(key));
        block.descriptorsEnd = offset;
    }
    block.complete = true;
    // A collating sequence is taken only when all 265 bytes are present and its first byte is
    // neither blank nor zero. The name is the 8 bytes after that byte, and the table starts 9
    // bytes in.
    if (length >= offset + acsSize && data[offset] != ' ' && data[offset] != 0) {
        block.hasCollatingSequence = true;
        block.collatingId = data[offset];
        block.collatingName.assign(reinterpret_cast<const char*>(data + offset + 1), 8);
        std::memcpy(block.collatingTable.data(), data + offset + 9, 256);
    }
    return true;
}

std::string encodeSpecification(const SpecificationBlock& block) {
    std::size_t segments = 0;
    for (const auto& key : block.keys) segments += key.size();
    // Zero-filled, so every field the encoder does not write stays zero.
    std::string s(specificationHeaderSize + segmentSize * segments, '\0');
    auto put16 = [&s](std::size_t at, uint32_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put16(0, block.recordLength);
    put16(2, block.pageSize);
    // The key count comes from keys, not from declaredKeys, so a block decoded from cut-off data
    // encodes only its whole keys.
    put16(4, static_cast<uint32_t>(block.keys.size()));
    put16(6, block.recordCount & 0xFFFF);
    put16(8, block.recordCount >> 16);
    put16(10, block.fileFlags);
    std::size_t at = specificationHeaderSize;
    for (const auto& key : block.keys) {
        for (std::size_t i = 0; i < key.size(); ++i) {
            put16(at, key[i].position);
            put16(at + 2, key[i].length);
            // segmentContinues is added to every segment but each key's last, which is how
            // decodeSpecification finds where a key ends.
            put16(at + 4, static_cast<uint16_t>(key[i].flags | (i + 1 < key.size() ? segmentContinues : 0)));
            s[at + 10] = static_cast<char>(key[i].type);
            s[at + 11] = static_cast<char>(key[i].nullValue);
            at += segmentSize;
        }
    }
    if (block.hasCollatingSequence) {
        // The bytes appended here are the 1 + 8 + 256 bytes of acsSize, with the name cut or
        // blank-padded to 8.
        s += static_cast<char>(block.collatingId);
        std::string name = block.collatingName.substr(0, 8);
        name.resize(8, ' ');
        s += name;
        s.append(reinterpret_cast<const char*>(block.collatingTable.data()), 256);
    }
    return s;
}

int16_t parseSpecification(const uint8_t* data, std::size_t length, FileSpecification& specification) {
    specification = FileSpecification{};
    SpecificationBlock block;
    // Decoding fails only on a block shorter than its header, which create reports as 28.
    if (!decodeSpecification(data, length, block)) return statusInvalidRecordLength;
    specification.recordLength = block.recordLength;
    specification.fileFlags = block.fileFlags;
    if (specification.recordLength == 0) return statusInvalidRecordLength;
    // Checked against the header's count before any descriptor, so too many keys is reported as 26
    // even when the descriptors are also cut off.
    if (block.declaredKeys > maxKeys) return statusInvalidKeyCount;

    // Segment by segment, so the first fault found is the one reported.
    int segmentCount = 0;
    bool wantsAlternate = false;
    for (const auto& descriptors : block.keys) {
        KeyDefinition key;
        for (const SegmentDescriptor& d : descriptors) {
            // The count runs across all keys, so the 256th segment of the file is refused.
            if (segmentCount++ >= maxSegments) return statusInvalidKeyCount;
            if (d.length == 0 || d.length > maxKeyLength) return statusInvalidKeyLength;
            // Positions are 1-based: position 1 with length 10 fits a record of 10 bytes, because
            // 0 + 10 <= 10. The 32-bit cast keeps the sum from wrapping.
            if (d.position == 0 || static_cast<uint32_t>(d.position) - 1 + d.length > specification.recordLength)
                return statusInvalidKeyPosition;
            // The whole key, not only each segment, must fit in maxKeyLength bytes.
            if (key.length + d.length > maxKeyLength) return statusInvalidKeyLength;
            uint8_t type = keyString;
            if (!segmentType(d.flags, d.type, d.length, type)) return statusInvalidKeyType;
            key.segments.push_back({static_cast<uint16_t>(d.position - 1), d.length, d.flags, type});
            key.length = static_cast<uint16_t>(key.length + d.length);
            if (d.flags & segmentAlternate) wantsAlternate = true;
        }
        key.duplicates = (key.segments.front().flags & segmentDuplicates) != 0;
        key.plainRun = true;
        // The run stays plain only while each segment is an unflagged string starting where the
        // one before ended. Offsets 4 (length 2) and 6 (length 3) qualify; a second segment at
        // offset 7 would not.
        uint32_t next = key.segments.front().offset;
        for (const KeySegment& sg : key.segments) {
            const bool kept = sg.type == keyString &&
                              (sg.flags & (segmentAlternate | segmentNoCase | segmentDescending)) == 0;
            key.plainRun = key.plainRun && kept && sg.offset == next;
            next = sg.offset + sg.length;
        }
        specification.keys.push_back(std::move(key));
    }
    // Cut-off descriptors are reported only after the keys read whole are checked, so a fault in
    // an earlier segment is reported first.
    if (!block.complete || segmentCount > maxSegments) return statusInvalidKeyCount;

    // The collating sequence follows the last descriptor; stat gives it back as
    // create received it. One that no segment uses is kept too when it is
    // there; blanks or zeros in its place are only the padding of the caller's
    // buffer.
    std::size_t end = block.descriptorsEnd;
    if (length >= end + acsSize && (wantsAlternate || block.hasCollatingSequence)) {
        specification.hasAlternate = true;
        // The table is read 9 bytes past the descriptors, after the identifying byte and the
        // 8-byte name.
        std::memcpy(specification.alternate, data + end + 9, 256);
        end += acsSize;
    } else if (wantsAlternate) {
        return statusInvalidAcs;
    }
    specification.block.assign(reinterpret_cast<const char*>(data), end);
    // Zeroing the record count means the stored block does not depend on the count the caller
    // passed.
    std::memset(specification.block.data() + recordCountOffset, 0, 4);
    return statusOk;
}

std::string extractKey(const KeyDefinition& key, const uint8_t* record) {
    std::string out;
    out.reserve(key.length);
    for (const KeySegment& s : key.segments) out.append(reinterpret_cast<const char*>(record + s.offset), s.length);
    return out;
}

std::string normalizeKey(const FileSpecification& specification, const KeyDefinition& key, const uint8_t* value,
                         std::size_t valueLength) {
    // The key starts as zeros, so a short value, or a null one, normalises as if extended with
    // zero bytes.
    std::string out(key.length, '\0');
    if (value != nullptr) std::memcpy(out.data(), value, std::min<std::size_t>(valueLength, key.length));
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    for (const KeySegment& s : key.segments) {
        normalizeSegment(specification, s, p, p + s.length);
        p += s.length;
    }
    return out;
}

void normalizeRecordKey(const FileSpecification& specification, const KeyDefinition& key, const uint8_t* record,
                        std::size_t size, std::string& out) {
    // The fast path: unflagged string segments normalise to themselves, so a contiguous run lying
    // fully inside the record is copied as it stands.
    const std::size_t first = key.segments.empty() ? 0 : key.segments.front().offset;
    if (key.plainRun && first + key.length <= size) {
        out.resize(key.length);  // in place: rows of a walk keep the key's length
        std::memcpy(out.data(), record + first, key.length);
        return;
    }
    out.resize(key.length);
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    for (const KeySegment& s : key.segments) {
        // Only the part of the segment inside the record is copied. For example, offset 8 and
        // length 4 in a 10-byte record copy 2 bytes and zero the other 2, as normalizeKey would.
        const std::size_t have = s.offset < size ? std::min<std::size_t>(s.length, size - s.offset) : 0;
        if (have > 0) std::memcpy(p, record + s.offset, have);
        if (have < s.length) std::memset(p + have, 0, s.length - have);
        normalizeSegment(specification, s, p, p + s.length);
        p += s.length;
    }
}

}  // namespace recman
