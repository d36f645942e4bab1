// Records of plain numbers: read one at a time from a buffer, or a whole file on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace engines {

// The values of the record [at, end) (end: its LF, or the CR before it), whose buffer goes on
// to stop, written from to on when the record holds only finite plain numbers between blanks
// (plain_data.h: spaces, tabs and the other control characters but NUL); returns the place after
// the last value written, nullptr otherwise (the record is the general reader's to take or
// refuse). to has room for (end - at + 1) / 2 values. The common number, [-]digits[.digits] of at
// most 7 characters after the sign, is taken eight characters at a time; any other goes through
// plainNumber, and one that it does not take through parsePlainReal. Every value is the
// correctly rounded one of its text, as parsePlainReal gives it.
double* plainRecord(const char* at, const char* end, const char* stop, double* to);

// Whether plainRecord converts eight numbers at a time in vector registers (where the processor
// has them); a test may turn that off (and on again). The values are the same bits either way.
bool plainRecordWide();
void setPlainRecordWide(bool wide);

// What plainRecordsWide took: the records before end, groups whole groups of values.
struct WideRecordsTaken {
  const char* end = nullptr;
  std::size_t groups = 0;
};

// The records of [at, stop) from at (a record's first character) on, taken while each ends in a
// LF and holds only common numbers ([-]digits[.digits], at most eight digits, at most seven after
// the point) between blanks (plainRecord's), as many as fill whole groups of n, at most
// mostGroups groups in all; the values go from to on, which has room for room values. Numbers are
// converted eight at a time in vector registers, across records. Stops, without judging it, at a
// record it cannot take so (another kind of number or word, a CR inside it, a group cut, one group
// too many) and at the records near stop or beyond room (eight values more than it takes): the
// caller reads them one by one (plainRecord) and may then call again. Takes nothing where the
// processor has no such registers (plainRecordWide).
WideRecordsTaken plainRecordsWide(const char* at, const char* stop, int n, std::size_t mostGroups,
                                  double* to, std::size_t room);

// Whether one of the n values equals x.
bool anyEqual(const double* values, std::size_t n, double x);

// What plainRecords took: the records up to file offset `end`, `groups` groups of n values.
struct PlainRecordsTaken {
  std::int64_t end = 0;
  std::int64_t groups = 0;
  bool refused = false;  // take returned false (end and groups then say nothing)
};

// Takes from the regular file fd, on `threads` threads besides the caller's, the records that
// begin at offset `from` (a record boundary) and go on to offset `size`, while each ends in a
// line feed, holds only plain numbers (plainRecord) and as many of them as fill whole groups of
// n, and at most maxGroups groups in all are reached. The values go to take in file order, in
// blocks of at most blockGroups whole groups, on the caller's thread, with a flag set unless it
// is known that no value of the block equals flag; the reading stops when take returns false.
// The first record that is not of that kind (or cannot be read) and every record after it are
// left: the caller reads them the usual way from `end` on.
using Take = std::function<bool(const double* values, std::size_t groups, bool flagged)>;
PlainRecordsTaken plainRecords(int fd, std::int64_t from, std::int64_t size, int n,
                               std::int64_t maxGroups, std::size_t blockGroups, int threads,
                               double flag, const Take& take);

// The number of threads plainRecords is given besides the reading one: the processors this
// process may run on less the threads running or waiting to run now (this one among them), at
// most five; 0 on a busy machine. A test may set it (a negative count returns to the
// processors').
int plainRecordThreads();
void setPlainRecordThreads(int threads);

// Files shorter than this are read on one thread.
inline constexpr std::int64_t kPlainRecordsParallelFrom = 256 * 1024;

}  // namespace engines
