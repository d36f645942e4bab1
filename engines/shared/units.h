// Numbered Fortran-style units of one engine run. Unit 5 is standard input, 6 standard output
// (preconnected); a file named "CONSOLE" is standard output, "nul" is /dev/null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/bytestream.h"
#include "shared/filenames.h"
#include "shared/io_error.h"

namespace engines {

// Writes text as the whole content of path: into a file of its own beside it (made by
// mkstemp, removed by an interrupt), then renamed over it, so that a process killed at any
// moment leaves either the earlier file or the complete new one. IoError when it cannot.
void replaceWhole(const std::string& path, const std::string& text);

class UnitTable {
public:
    enum class Form { Text, Binary };
    enum class Status { Old, New, Replace, Unknown };  // Fortran OPEN STATUS semantics
    enum class Position { Rewind, Append };

    UnitTable();
    ~UnitTable();  // closes every unit (errors are not reported from here: call closeAll())
    UnitTable(const UnitTable&) = delete;
    UnitTable& operator=(const UnitTable&) = delete;

    // Connects the unit (a connected unit is closed first). Text units read and write lines;
    // binary units are plain byte streams. A file may be connected to one unit at a time.
    // "CONSOLE" (or "CON") in any folder and case is the console, "nul" the null device.
    // IoError on failure.
    void open(int unit, const std::string& path, Form form, Status status = Status::Unknown,
              Position position = Position::Rewind);
    // Connects an output whose old file (if any) is kept under a new name beside it until the
    // unit is closed. discardStaged() drops every such output of the run and gives the old
    // files back, and so does the destructor for the outputs not closed. `keep` names a unit
    // whose staged output is not discarded (a report that tells why the others were). With
    // `keepUnwritten` an output that nothing was written to changes no file when it is closed:
    // the old file comes back (a file made new goes).
    void openStaged(int unit, const std::string& path, Form form, bool keepUnwritten = false);
    void discardStaged(int keep = -1);
    // From here on the staged outputs replace their old files together: one closed complete
    // keeps its old file aside (given back by an interrupt) until settleHeld(), which lets the
    // old files go, or gives every one back (a file made new goes) when the close of any file
    // of the table failed since. The destructor settles what is still held.
    void holdStagedOutputs();
    // True when the new outputs stayed. `keep` names a unit whose output, closed complete,
    // stays even then (a report that tells why the others were given back).
    bool settleHeld(int keep = -1);
    bool connected(int unit) const;
    int unitOf(const std::string& path) const;  // unit connected to that file (resolved path), 0 if none
    int lowestFree(int from = 10) const;
    std::string name(int unit) const;           // "" when not connected
    Form form(int unit) const;                  // IoError when not connected
    void rewind(int unit);
    void close(int unit, bool deleteFile = false);  // not connected: nothing happens
    void closeAll();
    void endfile(int unit);                     // truncate at the current position; IoError on a failed write
    // Text: false at end of file; LF, CRLF and CR end a line, the last line may have none. The
    // byte-order mark of UTF-8 that a file may begin with is no part of its first line.
    // A write after a read or a rewind makes the written line the last one of the file.
    bool readLine(int unit, std::string& line);
    // The characters of a text file's read buffer that no read has taken yet (refilled when all
    // were taken; empty at the end of the file and on the console), for a reader that takes
    // whole lines straight from the buffer: take(unit, n) passes over n of them, and readLine
    // goes on from there. Valid until the next operation on the unit.
    std::string_view unread(int unit);
    // The reading position of a text file (characters from its beginning; -1 on the console),
    // and a return to such a position (IoError when the file cannot be positioned).
    std::int64_t tell(int unit);
    void seek(int unit, std::int64_t at);
    void take(int unit, size_t n);
    // The descriptor of a text file's connection, for reading at given offsets without moving
    // the unit (pread); -1 for the console, the null device and a binary unit.
    int descriptor(int unit);
    // LF; IoError on a failed write, except on a console whose reader has gone (EPIPE): the
    // line is dropped
    void writeLine(int unit, std::string_view line);
    ByteReader& reader(int unit);               // binary units
    ByteWriter& writer(int unit);
    void flush(int unit);

    // replaces the console streams (standard input and output) for tests
    void setConsole(std::istream* in, std::ostream* out);

private:
    struct Unit;
    enum class Op { None, Read, Write };
    Unit& get(int unit, const char* what);
    const Unit* find(int unit) const;
    void toRead(Unit& u);
    void toWrite(Unit& u);
    void attachConsole(Unit& u);
    static bool readerGone(Unit& u);
    bool isHeld(const std::string& target) const;

    std::map<int, std::unique_ptr<Unit>> units_;
    struct Held {
        std::string target;
        std::string backup;  // "" for a file the run made new
        int cleanup;
        int unit;  // the unit it was written on
    };
    bool holding_ = false;
    bool closeFailed_ = false;  // a file's close failed while holding
    std::vector<Held> held_;
    // the unit found last (line reads come one after another on one unit); cleared when a unit goes
    mutable int lastNumber_ = -1;
    mutable Unit* last_ = nullptr;
    ResolvedNames names_;  // for the file identities of the units
    std::istream* stdin_;
    std::ostream* stdout_;
};

}  // namespace engines
