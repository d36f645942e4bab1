/*
 * Reads the dictionary of an SPSS system file and then decodes the data section one 8-byte element
 * at a time. readSpssDictionary comes first, because it leaves the reader at the first data byte.
 * From there spssNext takes elements, with an SpssCursor holding the decoding parameters and the
 * place in the current block of codes. The remaining functions work on what these two return:
 * short labels from the dictionary, and the text or missing status of an element.
 */
#include "shared/spss.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "shared/io_error.h"

namespace engines {

namespace {

constexpr int kMaxMissing = 3;  // declared missing values of one variable

// Bytes from the reader's position to the end of the file.
struct Extent {
    uint64_t end = 0;  // position of the end of the file
    ByteReader* in = nullptr;
    uint64_t left() const {
        const uint64_t at = in->position();
        // Past the end the unsigned difference would wrap to a huge number, so it is given as 0.
        return at < end ? end - at : 0;
    }
    // Refuses count items of width bytes that cannot all be in the file (checked by division,
    // so that no product can overflow).
    void need(int64_t count, uint64_t width, const char* what) const {
        // With 20 bytes left and a width of 8, 20 / 8 = 2, so a count of 3 is refused. A width of
        // 0 skips the division. Negative counts are refused before the cast could make them large.
        if (count < 0 || (width > 0 && static_cast<uint64_t>(count) > left() / width))
            throw SpssError(std::string("damaged dictionary (") + what + ")");
    }
};

std::string trimmed(std::string_view s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Record type of the next dictionary record: blank and zero bytes before it are skipped.
int32_t recordType(ByteReader& in) {
    // The low byte comes first and is neither zero nor a blank for any type handled below (999 is
    // E7 03 00 00), so skipping padding cannot eat into a record.
    unsigned char b[4] = {0, 0, 0, 0};
    do {
        in.bytes(b, 1);
    } while (b[0] == 0 || b[0] == ' ');
    in.bytes(b + 1, 3);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Long variable names (extension subtype 13): "SHORT=Long" pairs separated by tabs.
std::map<std::string, std::string> longNamesOf(std::string_view text) {
    std::map<std::string, std::string> names;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\t', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(at, end - at);
        const size_t eq = pair.find('=');
        // Pairs with nothing before or after the first "=" are dropped: "V1=Income", tab, "V2="
        // gives only V1. When a short name comes twice, the later pair wins.
        if (eq != std::string_view::npos && eq > 0 && eq + 1 < pair.size())
            names[upper(trimmed(pair.substr(0, eq)))] = std::string(pair.substr(eq + 1));
        at = end + 1;
    }
    return names;
}

SpssVariable variableRecord(ByteReader& in, const Extent& ext) {
    SpssVariable v;
    v.type = in.i32();
    const int32_t hasLabel = in.i32();
    v.missingCount = in.i32();
    unsigned char print[4];
    in.bytes(print, 4);
    v.printWidth = print[1];
    in.skip(4);  // write format
    v.name = in.text(8);
    for (char& c : v.name)
        if (static_cast<unsigned char>(c) < 32) c = ' ';  // continuation records have no name
    if (hasLabel == 1) {
        const int32_t length = in.i32();
        ext.need(length, 1, "variable label");
        // The label is stored padded to a multiple of 4: a length of 5 skips (5 + 3) / 4 * 4 = 8
        // bytes.
        in.skip((static_cast<uint64_t>(length) + 3) / 4 * 4);
    }
    // Must come before the loop below: v.missing has only three places, and the bound also makes
    // the negation free of overflow.
    if (v.missingCount < -kMaxMissing || v.missingCount > kMaxMissing)
        throw SpssError("damaged dictionary (missing values of " + trimmed(v.name) + ")");
    const int32_t m = v.missingCount < 0 ? -v.missingCount : v.missingCount;
    // For a string variable these doubles merely carry 8 characters each, which spssMissing
    // compares as bytes.
    for (int32_t k = 0; k < m; ++k) v.missing[static_cast<size_t>(k)] = in.f64();
    return v;
}

}  // namespace

SpssDictionary readSpssDictionary(ByteReader& in, uint64_t available) {
    SpssDictionary d;
    // The end is fixed here once; left() then measures from wherever the reader stands.
    const Extent ext{in.position() + available, &in};
    d.layout = in.i32();
    d.caseSize = in.i32();
    d.compression = in.i32();
    d.weightIndex = in.i32();
    d.cases = in.i32();
    d.bias = in.f64();
    in.skip(84);  // creation date and time, file label, padding

    // A big-endian 2 is stored as 00 00 00 02 and read here as 0x02000000, which swaps back to 2.
    // This test precedes those of the compression code, which would be swapped as well and be
    // reported as unknown.
    const auto u = static_cast<uint32_t>(d.layout);
    const uint32_t swapped = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
    if (d.layout != 2 && d.layout != 3 && (swapped == 2 || swapped == 3))
        throw SpssError("SPSS system file with big-endian numbers (not supported)");
    if (d.compression == 2) throw SpssError(kSpssZlibRefusal);
    if (d.compression != 0 && d.compression != 1)
        throw SpssError("SPSS system file with unknown compression code " + std::to_string(d.compression));

    for (;;) {
        const int32_t type = recordType(in);
        if (type == 999) break;
        switch (type) {
            case 2:
                d.variables.push_back(variableRecord(in, ext));
                break;
            case 3: {  // value labels
                const int32_t count = in.i32();
                // An entry takes at least 9 bytes: the 8 of the value and the length byte of its
                // label.
                ext.need(count, 9, "value labels");
                for (int32_t k = 0; k < count; ++k) {
                    in.skip(8);
                    unsigned char length = 0;
                    in.bytes(&length, 1);
                    // Length byte and text together fill a multiple of 8, and the length byte is
                    // already read: a length of 5 skips 7 more bytes, a length of 8 skips 15.
                    in.skip((static_cast<uint64_t>(length) + 1 + 7) / 8 * 8 - 1);
                }
                break;
            }
            case 4: {  // the variables of the value labels before
                const int32_t count = in.i32();
                ext.need(count, 4, "value-label variables");
                in.skip(static_cast<uint64_t>(count) * 4);
                break;
            }
            case 6: {  // document
                const int32_t lines = in.i32();
                ext.need(lines, 80, "document");
                in.skip(static_cast<uint64_t>(lines) * 80);
                break;
            }
            case 7: {  // extension records
                const int32_t subtype = in.i32();
                const int32_t size = in.i32();
                const int32_t count = in.i32();
                if (size < 0) throw SpssError("damaged dictionary (extension record)");
                ext.need(count, static_cast<uint64_t>(size), "extension record");
                const uint64_t bytes = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
                // Only the first double of this record is kept. A count of at least 1 with size 8
                // makes bytes at least 8, so the subtraction below cannot wrap.
                if (subtype == 4 && size == 8 && count >= 1) {
                    d.floatInfo = true;
                    d.sysmis = in.f64();
                    in.skip(bytes - 8);
                } else if (subtype == 13 && size == 1) {
                    d.longNames = longNamesOf(in.text(static_cast<size_t>(bytes)));
                } else {
                    in.skip(bytes);
                }
                break;
            }
            default:
                // The length of an unknown record is not known either, so there is no way to step
                // over it to the next one.
                throw SpssError("damaged dictionary (record type " + std::to_string(type) + ")");
        }
    }
    in.i32();  // filler of the 999 record
    if (d.variables.empty()) throw SpssError("SPSS system file without variables");
    // a known case count must fit the data that follow: a case takes 8 bytes per element, or
    // at least one command byte per element when compressed
    if (d.cases < -1) throw SpssError("damaged dictionary (case count " + std::to_string(d.cases) + ")");
    if (d.cases > 0) {
        // String continuations have records of their own, so the number of records is the number
        // of elements per case. Three records and 240 bytes left allow 10 uncompressed cases (24
        // bytes each) or 80 compressed ones (at least 3 bytes each).
        const uint64_t perCase = static_cast<uint64_t>(std::max<int64_t>(d.variables.size(), 1)) * (d.compression == 0 ? 8 : 1);
        if (static_cast<uint64_t>(d.cases) > ext.left() / perCase)
            throw SpssError("damaged dictionary (case count " + std::to_string(d.cases) + " beyond the data of the file)");
    }
    return d;
}

std::vector<std::string> spssLabels(const SpssDictionary& dict) {
    const size_t n = dict.variables.size();
    std::vector<std::string> labels(n);
    std::vector<bool> useLong(n, false);
    std::vector<std::string> key(n);
    for (size_t i = 0; i < n; ++i) {
        // The keys of longNames are trimmed and upper-cased, so the lookup must be too. A blank
        // name gives an empty key and never takes a long name.
        key[i] = upper(trimmed(dict.variables[i].name));
        useLong[i] = !key[i].empty() && dict.longNames.count(key[i]) != 0;
    }
    // Long names "IncomeTotal" and "IncomeTotalNet" both give "IncomeTo", so both variables return
    // to their short names. Such a short name may in turn equal another label, hence the next
    // pass. It ends because useLong only ever goes from true to false; equal short names stay
    // equal.
    for (;;) {
        for (size_t i = 0; i < n; ++i) {
            const std::string name = useLong[i] ? dict.longNames.at(key[i]) : dict.variables[i].name;
            labels[i] = trimmed(std::string_view(name).substr(0, std::min<size_t>(8, name.size())));
        }
        std::map<std::string, std::vector<size_t>> seen;
        for (size_t i = 0; i < n; ++i)
            if (!labels[i].empty()) seen[labels[i]].push_back(i);
        bool changed = false;
        for (const auto& [label, who] : seen) {
            if (who.size() < 2) continue;
            for (size_t i : who)
                if (useLong[i]) {
                    useLong[i] = false;
                    changed = true;
                }
        }
        if (!changed) return labels;
    }
}

SpssElement spssNext(ByteReader& in, SpssCursor& c) {
    SpssElement e;
    // Reads one element stored as 8 bytes, keeping the raw bytes for strings beside the same bits
    // as a number.
    const auto stored = [&]() {
        in.bytes(e.bytes.data(), 8);
        std::memcpy(&e.value, e.bytes.data(), 8);
        e.kind = e.value == c.sysmis ? SpssElement::Kind::SystemMissing : SpssElement::Kind::Value;
        return e;
    };
    if (c.compression == 0) {
        if (in.atEnd()) return e;
        return stored();
    }
    for (;;) {
        // A position outside 1..8 counts as 1, so a new block is read rather than an index outside
        // it used.
        if (c.pos < 1 || c.pos > 8) c.pos = 1;
        if (c.pos == 1) {
            // The end of the file is an ordinary result only here, between blocks; e still has its
            // default kind EndOfFile.
            if (in.atEnd()) return e;
            in.bytes(c.block.data(), c.block.size());
        }
        const unsigned char code = c.block[static_cast<size_t>(c.pos - 1)];
        // Moved on before decoding, so that each return below leaves the cursor at the next code.
        c.pos = c.pos == 8 ? 1 : c.pos + 1;
        switch (code) {
            case 0:
                continue;
            case 252:
                e.kind = SpssElement::Kind::EndCode;
                return e;
            case 253:
                // Stored values follow their block in the order of its 253 codes, and the reader
                // already stands behind the block, so the next 8 bytes belong to this code.
                return stored();
            case 254:
                e.kind = SpssElement::Kind::Blank;
                e.bytes.fill(' ');
                return e;
            case 255:
                e.kind = SpssElement::Kind::SystemMissing;
                return e;
            default:
                e.kind = SpssElement::Kind::Value;
                // With a bias of 100, code 103 is the value 3 and code 99 is -1.
                e.value = static_cast<double>(code) - c.bias;
                return e;
        }
    }
}

std::string spssText(const SpssElement& e) {
    // Codes 1 to 251 and 255 leave bytes untouched, so the text is then eight zero bytes.
    return std::string(reinterpret_cast<const char*>(e.bytes.data()), 8);
}

bool spssUserMissing(const SpssVariable& v, double x) {
    const auto& m = v.missing;
    switch (v.missingCount) {
        case 1: return x == m[0];
        case 2: return x == m[0] || x == m[1];
        case 3: return x == m[0] || x == m[1] || x == m[2];
        // In a range the first value is the lower end and the second the upper; for -3 the third
        // is a single value beside it.
        case -2: return m[0] <= x && x <= m[1];
        case -3: return (m[0] <= x && x <= m[1]) || x == m[2];
        default: return false;
    }
}

bool spssMissing(const SpssVariable& v, const SpssElement& e) {
    if (e.kind == SpssElement::Kind::SystemMissing) return true;
    if (v.numeric()) return e.kind == SpssElement::Kind::Value && spssUserMissing(v, e.value);
    // a string's declared values are its 8 bytes, blank-padded (short strings only)
    if (v.type < 1 || v.missingCount < 1 || (e.kind != SpssElement::Kind::Value && e.kind != SpssElement::Kind::Blank))
        return false;
    const std::string text = spssText(e);
    // Compared as bytes, not as doubles: eight characters may form a NaN, which equals nothing,
    // not even itself.
    for (int32_t k = 0; k < v.missingCount; ++k)
        if (std::memcmp(text.data(), &v.missing[static_cast<size_t>(k)], 8) == 0) return true;
    return false;
}

}  // namespace engines
