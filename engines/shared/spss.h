// SPSS system files (.sav): the header, the dictionary and the elements of the data section.
//
// A file is a 64-byte product record ("$FL2" …), a 112-byte header, the dictionary (records
// of types 2, 3, 4, 6 and 7, each walked by its own sizes) closed by record 999, and the data:
// cases of B 8-byte elements (one per numeric variable, one per 8 characters of a string),
// either stored as doubles or bytecode-compressed in blocks of eight codes. Numbers are
// little-endian. The readers check every count against the bytes the file still holds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shared/bytestream.h"

namespace engines {

// A file the readers cannot take; what() is the reason for the report.
struct SpssError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr double kSpssNoSysmis = -1.7976931348623157e+308;  // SPSS's own system-missing value

// One variable record: one 8-byte element of a case.
struct SpssVariable {
    int32_t type = 0;                  // 0 numeric, 1..255 string width, -1 string continuation
    int32_t printWidth = 0;            // width byte of the print format
    int32_t missingCount = 0;          // 0..3 discrete values, -2 a range, -3 a range and a value
    std::array<double, 3> missing{};   // the user-missing values (|missingCount| of them)
    std::string name;                  // 8 characters as stored, control characters blanked
    bool numeric() const { return type == 0; }
};

struct SpssDictionary {
    int32_t layout = 0;
    int32_t caseSize = 0;      // B, elements per case as the header gives it
    int32_t compression = 0;   // 0 doubles, 1 bytecodes
    int32_t weightIndex = 0;
    int32_t cases = 0;         // -1 when the header does not know
    double bias = 100.0;       // compression bias
    std::vector<SpssVariable> variables;
    bool floatInfo = false;    // the machine floating-point record (7, subtype 4) was present
    double sysmis = kSpssNoSysmis;
    std::map<std::string, std::string> longNames;  // upper-cased short name -> long name
};

// readSpssDictionary: reads the header after the 64-byte product record (which the caller has
// read and found to begin with "$FL2") and the dictionary through its 999 record, leaving the
// reader at the first byte of the data. available: bytes from the reader's position to the end
// of the file. SpssError for files it cannot read (the other byte order, ZLIB compression, an
// unknown compression code, a damaged record); IoError when the file ends inside the dictionary.
SpssDictionary readSpssDictionary(ByteReader& in, uint64_t available);

// Short labels of the variable records, up to 8 characters, left-justified without trailing
// blanks: the first 8 characters of the long name where the file has one, the short name where
// two long names would give the same label.
std::vector<std::string> spssLabels(const SpssDictionary& dict);

// Position in the data section. pos is the position 1..8 of the next code in block; 1 means
// that a new block is read first. A caller that keeps its own position between calls copies
// block and pos in and out.
struct SpssCursor {
    int32_t compression = 1;
    double bias = 100.0;
    double sysmis = kSpssNoSysmis;
    std::array<unsigned char, 8> block{};
    int pos = 1;
};

struct SpssElement {
    enum class Kind {
        Value,          // value holds the number (a compressed code less the bias, or the 8 bytes)
        SystemMissing,  // code 255, or stored bytes equal to the file's system-missing value
        Blank,          // code 254: eight blanks of a string
        EndCode,        // code 252: the end of the data
        EndOfFile,      // the file ends where the next element would begin
    };
    Kind kind = Kind::EndOfFile;
    double value = 0.0;
    std::array<unsigned char, 8> bytes{};  // the 8 stored bytes of a Value read uncompressed
};

// spssNext: the next element of the data section (code-0 fillers are passed over).
// IoError when the file ends inside a block or inside a stored value.
SpssElement spssNext(ByteReader& in, SpssCursor& cursor);

// The 8 bytes of an element as text: the stored bytes, or eight blanks for a Blank element.
std::string spssText(const SpssElement& e);

// spssUserMissing: whether a number is one of the variable's declared missing values or lies
// in its declared missing range (ranges include their ends). Only numeric variables have ranges.
bool spssUserMissing(const SpssVariable& v, double x);

// spssMissing: whether an element of variable v is missing: the system-missing value, a number
// the variable declares missing, or a short string equal to one of its declared missing strings.
bool spssMissing(const SpssVariable& v, const SpssElement& e);

// The reason given for a file compressed with ZLIB (what to do about it included).
inline constexpr const char* kSpssZlibRefusal =
    "SPSS system file compressed with ZLIB (not supported): save the file uncompressed";

}  // namespace engines
