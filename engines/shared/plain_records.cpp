#include "shared/plain_records.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__x86_64__)
#if defined(__clang__)
#include <immintrin.h>
#else
// gcc 12 takes the undefined vectors its intrinsics start from for uninitialized ones
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#endif

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include "shared/list_input.h"
#include "shared/plain_data.h"
#include "shared/scan.h"

namespace engines {

namespace {

// The value of the digits of a number written in at most 8 characters, the first (most
// significant) in the lowest byte of digits; count digits are used, the bytes above them are
// shifted out.
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint64_t digits, int count) {
  std::uint64_t v = (digits & 0x0F0F0F0F0F0F0F0FULL) << (8 * (8 - count));
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  return ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// value (not negative) with the sign, without a branch that half the numbers of real data would
// send the wrong way
[[gnu::always_inline]] inline double withSign(double value, bool negative) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) | std::uint64_t{negative} << 63);
}

// The common number, [-]digits[.digits] of at most 7 characters after the sign, followed by a
// blank (isDataBlank), taken eight characters at a time: the number that begins at c is
// written to x and the place after it returned when it is of that kind; nullptr otherwise. Eight
// characters after the sign must be readable.
[[gnu::always_inline]] inline const char* shortNumber(const char* c, double& x) {
  if constexpr (std::endian::native != std::endian::little) {
    return nullptr;
  } else {
    const bool negative = *c == '-';
    const char* const digitsAt = c + (negative ? 1 : 0);
    std::uint64_t word = 0;
    std::memcpy(&word, digitsAt, 8);
    // digit characters become 0-9, and a byte above 9 gets its high bit from adding 0x76: the
    // lowest such bit marks the first character that is no digit, the next one the second (a
    // carry out of a byte can only mark bytes above it, which at worst sends the number the
    // general way)
    const std::uint64_t values = word ^ 0x3030303030303030ULL;
    const std::uint64_t other = ((values + 0x7676767676767676ULL) | values) & 0x8080808080808080ULL;
    if (other == 0) return nullptr;
    const int first = std::countr_zero(other) / 8;
    int after = first;  // the character after the number
    int fraction = 0;
    std::uint64_t digits = word;
    if (digitsAt[first] == '.') {
      after = std::countr_zero(other & (other - 1)) / 8;  // 8 when there is none
      fraction = after - first - 1;
      const std::uint64_t low = (std::uint64_t{1} << (8 * first)) - 1;
      digits = (word & low) | ((word >> 8) & ~low);
    }
    const int count = first + fraction;
    if (after >= 8 || count == 0 || !isDataBlank(digitsAt[after])) return nullptr;
    const double value = static_cast<double>(eightDigits(digits, count)) / engines::kExactTens[fraction];
    x = withSign(value, negative);
    return digitsAt + after;
  }
}

// Any other plain number (more digits than plainNumber takes, as R writes 17, an exponent of more
// digits or far out of its range), its word ending at a blank: the value parsePlainReal gives;
// nullptr (x untouched) for a word that is no finite plain number.
const char* longNumber(const char* from, const char* end, double& x) {
  const char* stop = from;
  while (stop < end && !isDataBlank(*stop)) ++stop;
  double value = 0.0;
  if (!parsePlainReal(std::string_view(from, static_cast<std::size_t>(stop - from)), value) || !std::isfinite(value))
    return nullptr;
  x = value;
  return stop;
}

}  // namespace

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ENGINES_PLAIN_WIDE 1
#define ENGINES_WIDE_TARGET \
  [[gnu::target("avx512f,avx512bw,avx512dq,avx512cd,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]]

// Bytes g to g + 7 of x (g a multiple of 8) widened to the lanes of eight 64-bit numbers.
ENGINES_WIDE_TARGET inline __m512i eightBytes(__m512i x, int g) {
  __m128i quarter;
  switch (g / 16) {
    case 0: quarter = _mm512_extracti32x4_epi32(x, 0); break;
    case 1: quarter = _mm512_extracti32x4_epi32(x, 1); break;
    case 2: quarter = _mm512_extracti32x4_epi32(x, 2); break;
    default: quarter = _mm512_extracti32x4_epi32(x, 3); break;
  }
  if (g % 16 != 0) quarter = _mm_srli_si128(quarter, 8);
  return _mm512_cvtepu8_epi64(quarter);
}

// Lane k of eight 64-bit numbers.
ENGINES_WIDE_TARGET inline std::int64_t laneOf(__m512i x, int k) {
  return _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_permutexvar_epi64(_mm512_set1_epi64(k), x)));
}

// A value the compiler keeps in a register rather than making it again each time it is used.
template <typename T>
ENGINES_WIDE_TARGET [[gnu::always_inline]] inline T held(T x) {
  asm("" : "+v"(x));
  return x;
}

// The constants of turning the digits of eight lanes into their values.
struct LaneDigits {
  __m512i spread, bytes, eights, low, tensOnes, hundredsOnes, tenThousand;
  __m512d tens;
};

ENGINES_WIDE_TARGET [[gnu::always_inline]] inline LaneDigits laneDigits() {
  const long long eight = 0x0808080808080808LL;  // byte 0 of a lane to all its bytes
  return {held(_mm512_set_epi64(eight, 0, eight, 0, eight, 0, eight, 0)),
          held(_mm512_set1_epi64(0x0706050403020100LL)),
          held(_mm512_set1_epi64(8)),
          held(_mm512_set1_epi64(0x0F0F0F0F0F0F0F0FLL)),
          held(_mm512_set1_epi16(0x010A)),
          held(_mm512_set1_epi32(0x00010064)),
          held(_mm512_set1_epi64(10000)),
          held(_mm512_set_pd(1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0))};
}

// Each lane the eight characters of text from its byte `first` on (past the end: others).
ENGINES_WIDE_TARGET [[gnu::always_inline]] inline __m512i laneWords(const LaneDigits& k, __m512i text,
                                                                    __m512i first) {
  return _mm512_permutexvar_epi8(_mm512_add_epi64(_mm512_shuffle_epi8(first, k.spread), k.bytes), text);
}

// The values of lanes whose word begins with `digits` digit characters (1 to 8), the last
// `fractions` of them (0 to 7) after the point, negative where neg's lowest bit is set: the digits
// moved to the top of the lane (the first in the lowest byte), joined in pairs, fours, then the
// two halves of eight (the same whole number as eightDigits gives), and one division by the exact
// power of ten, so the same bits as shortNumber.
ENGINES_WIDE_TARGET [[gnu::always_inline]] inline __m512d laneValues(const LaneDigits& k, __m512i word,
                                                                     __m512i digits, __m512i fractions,
                                                                     __m512i neg) {
  __m512i t = _mm512_sllv_epi64(_mm512_and_si512(word, k.low), _mm512_slli_epi64(_mm512_sub_epi64(k.eights, digits), 3));
  t = _mm512_madd_epi16(_mm512_maddubs_epi16(t, k.tensOnes), k.hundredsOnes);
  t = _mm512_add_epi64(_mm512_mul_epu32(t, k.tenThousand), _mm512_srli_epi64(t, 32));
  const __m512d value = _mm512_div_pd(_mm512_cvtepu64_pd(t), _mm512_permutexvar_pd(fractions, k.tens));
  return _mm512_castsi512_pd(_mm512_or_si512(_mm512_castpd_si512(value), _mm512_slli_epi64(neg, 63)));
}

// The values of eight numbers of the 64 characters v with the arithmetic of shortNumber lane by
// lane (the same digits, the same one division, so the same bits): first holds each one's first
// digit, last the blank after it, neg not 0 where a minus comes before it. bad marks the lanes whose
// number is not of shortNumber's kind (more digits, an exponent, anything else).
ENGINES_WIDE_TARGET inline __m512d eightValues(__m512i v, __m512i first, __m512i last, __m512i neg,
                                               __mmask8& bad) {
  const LaneDigits k = laneDigits();
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i length = _mm512_sub_epi64(last, first);  // of the digits and the point
  const __m512i word = laneWords(k, v, first);
  const __m512i inWord = _mm512_sub_epi64(_mm512_sllv_epi64(one, _mm512_slli_epi64(length, 3)), one);
  const __mmask64 inNumber = _mm512_test_epi8_mask(inWord, inWord);
  const __mmask64 digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(word, _mm512_set1_epi8('0')), _mm512_set1_epi8(9));
  const __mmask64 point = _mm512_cmpeq_epi8_mask(word, _mm512_set1_epi8('.')) & inNumber;
  const __m512i other = _mm512_movm_epi8(inNumber & ~digit & ~point);
  const __m512i points = _mm512_and_si512(_mm512_movm_epi8(point), _mm512_set1_epi64(static_cast<long long>(0x8080808080808080ULL)));
  const __mmask8 hasPoint = _mm512_test_epi64_mask(points, points);
  const __m512i lowest = _mm512_and_si512(points, _mm512_sub_epi64(_mm512_setzero_si512(), points));
  const __m512i pointAt = _mm512_mask_srli_epi64(length, hasPoint,
                                                 _mm512_sub_epi64(_mm512_set1_epi64(63), _mm512_lzcnt_epi64(lowest)), 3);
  const __m512i digits = _mm512_mask_sub_epi64(length, hasPoint, length, one);
  const __m512i fraction = _mm512_maskz_sub_epi64(hasPoint, _mm512_sub_epi64(length, pointAt), one);
  bad = _mm512_test_epi64_mask(other, other) |
        _mm512_test_epi64_mask(points, _mm512_add_epi64(points, _mm512_set1_epi64(-1))) |
        _mm512_cmpgt_epi64_mask(length, _mm512_set1_epi64(8)) |
        _mm512_cmpeq_epi64_mask(digits, _mm512_setzero_si512());
  // the point taken out of the word
  const __m512i low = _mm512_sub_epi64(_mm512_sllv_epi64(one, _mm512_slli_epi64(pointAt, 3)), one);
  const __m512i joined = _mm512_or_si512(_mm512_and_si512(word, low),
                                         _mm512_andnot_si512(low, _mm512_srli_epi64(word, 8)));
  return laneValues(k, joined, digits, fraction, neg);
}

// The iota of 64 bytes: byte k holds k.
ENGINES_WIDE_TARGET inline __m512i byteIndexes() {
  return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
                         41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
                         19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// The numbers of [c, end) that end within the 64 characters from c (c at the first character of
// a number), eight at a time. Writes their values from to on and returns the place after the last
// one taken, or the first number that is not of shortNumber's kind, for the scalar way; c when
// none is taken.
ENGINES_WIDE_TARGET const char* wideNumbers(const char* c, const char* end, double*& to) {
  const auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - c, 64));
  const __mmask64 in = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
  const __m512i v = _mm512_maskz_loadu_epi8(in, c);
  // a NUL is no blank: the scalar way judges the number it stands in
  if (_mm512_mask_testn_epi8_mask(in, v, v) != 0) return c;
  // blanks (and the characters after the record)
  const __mmask64 blank = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(' ')) | ~in;
  const __mmask64 minus = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-'));
  __mmask64 starts = ~blank & ((blank << 1) | 1);
  const __mmask64 ends = blank & ~(blank << 1);  // the blank after a number
  const int count = static_cast<int>(std::popcount(ends));
  if (static_cast<int>(std::popcount(starts)) > count)  // the last number goes on past the window
    starts &= ~(__mmask64{1} << (63 - std::countl_zero(starts)));
  if (count == 0) return c;
  const __mmask64 negative = starts & minus;
  const __mmask64 digitsAt = (starts & ~minus) | (negative << 1);

  const __m512i iota = byteIndexes();
  const __m512i from = _mm512_maskz_compress_epi8(digitsAt, iota);
  const __m512i after = _mm512_maskz_compress_epi8(ends, iota);
  const __m512i sign = _mm512_maskz_compress_epi8(starts, _mm512_movm_epi8(minus));
  const char* taken = c;
  for (int g = 0; g < count; g += 8) {
    const int lanes = std::min(8, count - g);
    const __m512i first = eightBytes(from, g);
    const __m512i last = eightBytes(after, g);
    const __m512i neg = eightBytes(sign, g);
    __mmask8 bad = 0;
    const __m512d x = eightValues(v, first, last, neg, bad);
    const int good = std::min(lanes, std::countr_zero(static_cast<unsigned>(bad) | 0x100u));
    if (good > 0) {
      _mm512_mask_storeu_pd(to, static_cast<__mmask8>((1u << good) - 1), x);
      to += good;
      taken = c + laneOf(last, good - 1);
    }
    if (good < lanes) {
      // the first number of another kind, from its sign
      return c + laneOf(first, good) - (laneOf(neg, good) != 0 ? 1 : 0);
    }
  }
  return taken;
}

// The records of [at, stop) from at on, each ending in a LF, in windows of 64 characters: a
// window ends before a ninth number or a number it does not hold whole, so that each takes at most
// eight numbers, converted at once; the next window begins where it ended. The points are taken
// out of the window first, so that a number's digits lie side by side. Stops at the record of a
// window it cannot take so (a number not of shortNumber's kind, a word of 64 characters, a CR
// inside a record), at a record that is no whole number of groups of n or would pass mostGroups,
// when room has no place for eight more values, and 72 characters before stop.
ENGINES_WIDE_TARGET WideRecordsTaken wideRecords(const char* at, const char* stop, int n,
                                                 std::size_t mostGroups, double* to, std::size_t room) {
  const auto perGroup = static_cast<std::size_t>(n);
  const __m512i iota = held(byteIndexes());
  const __m512i space = held(_mm512_set1_epi8(' '));
  const __m512i lineFeed = held(_mm512_set1_epi8('\n'));
  const __m512i carriage = held(_mm512_set1_epi8('\r'));
  const __m512i dash = held(_mm512_set1_epi8('-'));
  const __m512i dot = held(_mm512_set1_epi8('.'));
  const __m512i zero = held(_mm512_set1_epi8('0'));
  const __m512i ten = held(_mm512_set1_epi8(10));
  const __m512i sevens = held(_mm512_set1_epi64(7));
  const LaneDigits k = laneDigits();
  const char* p = at;              // the window; the character before it is a blank
  const char* record = at;         // the first character of the record the window is in
  std::size_t recordValues = 0;    // its first value
  std::size_t values = 0;          // values written
  std::size_t groups = 0;          // of the records before record
  while (stop - p >= 72 && values + 8 <= room) {
    const __m512i v = _mm512_loadu_si512(p);
    const __mmask64 blank = _mm512_cmple_epu8_mask(v, space);
    const __mmask64 nul = _mm512_testn_epi8_mask(v, v);  // no blank: a window that takes one stops
    const __mmask64 lf = _mm512_cmpeq_epi8_mask(v, lineFeed);
    const __mmask64 cr = _mm512_cmpeq_epi8_mask(v, carriage);
    const __mmask64 minus = _mm512_cmpeq_epi8_mask(v, dash);
    const __mmask64 point = _mm512_cmpeq_epi8_mask(v, dot);
    const __mmask64 digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, zero), ten);
    const __mmask64 before = (blank << 1) | 1;
    const __mmask64 starts = ~blank & before;
    const __mmask64 ends = blank & ~before;  // the blank after a number
    // the characters the window takes: up to the ninth number, or the last one when it goes on
    // past the window, or all
    const auto whole = std::popcount(ends);
    const auto ninth = static_cast<std::uint64_t>(std::countr_zero(_pdep_u64(std::uint64_t{1} << 8, starts)));
    const auto last = static_cast<std::uint64_t>(63 - std::countl_zero(starts | 1));
    const std::uint64_t take = std::min(ninth, std::popcount(starts) > whole ? last : 64);
    if (take == 0) break;  // a word of 64 characters or more
    const __mmask64 in = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(take));
    const __mmask64 taken = starts & in;
    const __mmask64 end = ends & in;
    const __mmask64 points = point & in;
    const __mmask64 signs = taken & minus;
    // every character of the numbers a digit, a point or a minus before it, at most one point a
    // number (no two points without a start between them), a CR only before a LF, no NUL
    const __mmask64 events = points | taken;
    const __mmask64 lfAfter = (lf >> 1) | (std::uint64_t{p[64] == '\n'} << 63);
    if (((in & ~blank & ~digit & ~points & ~signs) | (in & nul) |
         ((_pext_u64(points, events) << 1) & _pext_u64(points & ~taken, events)) | (cr & in & ~lfAfter)) != 0)
      break;
    // the digits after a point, and each number's place where they begin (its end without one)
    const __mmask64 fraction = (end - points) & ~end & ~points;
    const __mmask64 pointed = end & ((fraction | points) << 1);
    const __mmask64 fractionAt = (points << 1) | (end & ~pointed);
    __mmask64 firstAt = (taken & ~minus) | (signs << 1);
    firstAt = (firstAt & ~points) | ((firstAt & points) << 1);
    // the window without its points, and where each other character went
    const __mmask64 kept = ~points;
    const __m512i text = _mm512_maskz_compress_epi8(kept, v);
    const __m512i place = _mm512_maskz_expand_epi8(kept, iota);
    const __m512i first = _mm512_cvtepu8_epi64(_mm512_castsi512_si128(_mm512_maskz_compress_epi8(firstAt, place)));
    const __m512i after = _mm512_cvtepu8_epi64(_mm512_castsi512_si128(_mm512_maskz_compress_epi8(end, place)));
    const __m512i decimals = _mm512_cvtepu8_epi64(_mm512_castsi512_si128(_mm512_maskz_compress_epi8(fractionAt, place)));
    const __m512i neg = _mm512_cvtepu8_epi64(_mm512_castsi512_si128(_mm512_maskz_compress_epi8(taken, _mm512_movm_epi8(minus))));
    const __m512i digits = _mm512_sub_epi64(after, first);
    const __m512i fractions = _mm512_sub_epi64(after, decimals);
    const auto count = static_cast<unsigned>(std::popcount(taken));
    const __mmask8 bad = _mm512_cmpgt_epi64_mask(digits, k.eights) | _mm512_cmpeq_epi64_mask(digits, _mm512_setzero_si512()) |
                         _mm512_cmpgt_epi64_mask(fractions, sevens);
    if ((bad & ((1u << count) - 1)) != 0) break;
    _mm512_storeu_pd(to + values, laneValues(k, laneWords(k, text, first), digits, fractions, neg));
    // the records that end in the window
    for (__mmask64 ending = lf & in; ending != 0; ending &= ending - 1) {
      const auto j = static_cast<unsigned>(std::countr_zero(ending));
      const std::size_t next = values + static_cast<std::size_t>(std::popcount(_bzhi_u64(taken, j)));
      const std::size_t inRecord = next - recordValues;
      const std::size_t cases = inRecord == perGroup ? 1 : inRecord % perGroup == 0 ? inRecord / perGroup : 0;
      if ((inRecord != 0 && cases == 0) || cases > mostGroups - groups) return {record, groups};
      groups += cases;
      record = p + j + 1;
      recordValues = next;
      if (groups == mostGroups) return {record, groups};
    }
    values += count;
    p += take;
  }
  return {record, groups};
}

bool wideAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

std::atomic<int> wideSet{-1};

}  // namespace

bool plainRecordWide() {
#if defined(ENGINES_PLAIN_WIDE)
  static const bool available = wideAvailable();
  const int set = wideSet.load(std::memory_order_relaxed);
  return available && set != 0;
#else
  return false;
#endif
}

void setPlainRecordWide(bool wide) { wideSet.store(wide ? 1 : 0); }

__attribute__((target_clones("avx512f", "avx2", "default"))) bool anyEqual(const double* values,
                                                                          std::size_t n, double x) {
  using Four = double __attribute__((vector_size(32)));
  using Hits = long long __attribute__((vector_size(32)));
  const Four xs = {x, x, x, x};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {  // sixteen compares at a time, one branch
    Four a, b, c, d;
    std::memcpy(&a, values + i, sizeof a);
    std::memcpy(&b, values + i + 4, sizeof b);
    std::memcpy(&c, values + i + 8, sizeof c);
    std::memcpy(&d, values + i + 12, sizeof d);
    const Hits hits = (a == xs) | (b == xs) | (c == xs) | (d == xs);
    if ((hits[0] | hits[1] | hits[2] | hits[3]) != 0) return true;
  }
  for (; i < n; ++i)
    if (values[i] == x) return true;
  return false;
}

WideRecordsTaken plainRecordsWide(const char* at, const char* stop, int n, std::size_t mostGroups,
                                  double* to, std::size_t room) {
#if defined(ENGINES_PLAIN_WIDE)
  if (n > 0 && mostGroups > 0 && plainRecordWide()) return wideRecords(at, stop, n, mostGroups, to, room);
#else
  (void)stop, (void)n, (void)mostGroups, (void)to, (void)room;
#endif
  return {at, 0};
}

[[gnu::noinline]] double* plainRecord(const char* at, const char* end, const char* stop,
                                      double* to) {
  // a CR inside a record ends a record of its own
  if (std::memchr(at, '\r', static_cast<std::size_t>(end - at)) != nullptr) return nullptr;
#if defined(ENGINES_PLAIN_WIDE)
  const bool wide = plainRecordWide();
#endif
  const char* c = at;
  for (;;) {
    while (c < end && isDataBlank(*c)) ++c;
    if (c == end) break;
#if defined(ENGINES_PLAIN_WIDE)
    if (wide && end - c >= 32) {
      const char* const next = wideNumbers(c, end, to);
      if (next != c) {
        c = next;
        continue;
      }
    }
#endif
    double x = 0.0;
    if (stop - c - (*c == '-') >= 8) {
      if (const char* const after = shortNumber(c, x); after != nullptr) {
        *to++ = x;
        c = after;
        continue;
      }
    }
    const char* next = engines::plainNumberEndingAt<true>(c, end, x);
    if (next == nullptr) next = longNumber(c, end, x);
    if (next == nullptr) return nullptr;
    *to++ = x;
    c = next;
  }
  return to;
}

namespace {

std::atomic<int> threadsSet{-1};

constexpr std::int64_t kChunk = 32 * 1024;  // the file is shared out in pieces of this length
constexpr std::size_t kFirstRead = 512;     // read beyond a piece to end its last record
constexpr std::size_t kMostBeyond = 8 * 1024;  // a record that goes on further ends the fast way

// One piece of the file: the records that begin in [begin, nominal end), parsed.
struct Chunk {
  std::int64_t index = -1;
  bool done = false;
  std::unique_ptr<char[]> text;      // from the character before the piece on
  std::unique_ptr<double[]> values;  // room for (text length + 1) / 2
  std::size_t count = 0;             // values
  bool flagged = false;              // one of them equals the flag value
  std::int64_t textAt = 0;           // the offset of text[0]
  std::int64_t begin = -1;           // the first record's offset (-1: no record begins here)
  std::int64_t end = -1;             // after the last record taken
  bool complete = false;             // every record that begins in the piece was taken
};

constexpr std::size_t kTextRoom = static_cast<std::size_t>(kChunk) + 1 + kMostBeyond;
constexpr std::size_t kValueRoom = kTextRoom / 2 + 1;

// pread until n characters or the end of the file; -1 on an error
std::int64_t readAt(int fd, char* to, std::size_t n, std::int64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

// Parses piece k of [from, size) into c.
void parseRecords(Chunk& c, std::int64_t k, int fd, std::int64_t from, std::int64_t size, int n) {
  c.count = 0;
  c.begin = c.end = -1;
  c.complete = false;
  const std::int64_t start = from + k * kChunk;
  const std::int64_t nominalEnd = std::min(start + kChunk, size);
  // the text from the character before the piece (the first piece: from its first one)
  const std::int64_t textAt = k == 0 ? start : start - 1;
  c.textAt = textAt;
  const auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(nominalEnd - textAt + static_cast<std::int64_t>(kFirstRead), size - textAt));
  std::int64_t valid = readAt(fd, c.text.get(), want, textAt);
  if (valid < 0) return;
  const char* const text = c.text.get();
  // the first record that begins in the piece
  std::int64_t at = 0;
  if (k > 0) {
    const auto inPiece = static_cast<std::size_t>(std::min(nominalEnd - textAt, valid));
    const auto* lf = static_cast<const char*>(std::memchr(text, '\n', inPiece));
    if (lf == nullptr) {
      c.complete = true;  // no record begins here
      return;
    }
    at = lf + 1 - text;
  }
  c.begin = c.end = textAt + at;
  double* to = c.values.get();
  const bool wide = plainRecordWide();
  while (textAt + at < nominalEnd) {
    if (wide) {
      // the records that end in the piece, many at a time; the record where that stops the usual way
      const char* const pieceEnd = text + std::min(nominalEnd - textAt, valid);
      const WideRecordsTaken w = plainRecordsWide(text + at, pieceEnd, n, std::numeric_limits<std::size_t>::max(), to,
                                                  kValueRoom - static_cast<std::size_t>(to - c.values.get()));
      to += w.groups * static_cast<std::size_t>(n);
      at = w.end - text;
      c.end = textAt + at;
      c.count = static_cast<std::size_t>(to - c.values.get());
      if (textAt + at >= nominalEnd) break;
    }
    const char* lineEnd = nullptr;
    for (;;) {
      lineEnd = static_cast<const char*>(
          std::memchr(text + at, '\n', static_cast<std::size_t>(valid - at)));
      if (lineEnd != nullptr || textAt + valid >= size ||
          static_cast<std::size_t>(valid) >= kTextRoom)
        break;
      // the record goes on beyond what was read
      const auto more = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(kTextRoom) - valid, size - textAt - valid));
      const std::int64_t got = readAt(fd, c.text.get() + valid, more, textAt + valid);
      if (got <= 0) break;
      valid += got;
    }
    if (lineEnd == nullptr) return;
    const char* const recordEnd = lineEnd > text + at && lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
    double* const next = plainRecord(text + at, recordEnd, text + valid, to);
    if (next == nullptr || (next - to) % n != 0) return;
    to = next;
    at = lineEnd + 1 - text;
    c.end = textAt + at;
    c.count = static_cast<std::size_t>(to - c.values.get());
  }
  c.complete = true;
}

// parseRecords, and whether a value equals flag
void parse(Chunk& c, std::int64_t k, int fd, std::int64_t from, std::int64_t size, int n,
           double flag) {
  parseRecords(c, k, fd, from, size, n);
  c.flagged = anyEqual(c.values.get(), c.count, flag);
}

// The pieces, shared out to the threads in order; a piece is parsed into one of the slots
// once the piece that used the slot before it has been taken.
class Pieces {
public:
  Pieces(int fd, std::int64_t from, std::int64_t size, int n, double flag, std::size_t slots)
      : fd_(fd), from_(from), size_(size), n_(n), flag_(flag),
        pieces_((size - from + kChunk - 1) / kChunk), slots_(slots) {
    for (Chunk& c : slots_) {
      c.text = std::make_unique_for_overwrite<char[]>(kTextRoom);
      c.values = std::make_unique_for_overwrite<double[]>(kValueRoom);
    }
  }

  std::int64_t pieces() const { return pieces_; }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      free_.wait(lock, [&] { return stop_ || next_ >= pieces_ || next_ < taken_ + slotCount(); });
      if (stop_ || next_ >= pieces_) return;
      parseNext(lock);
    }
  }

  // piece k once parsed (the caller parses it itself when no thread has taken it up yet)
  const Chunk& get(std::int64_t k) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Chunk& c = slots_[static_cast<std::size_t>(k) % slots_.size()];
      if (c.index == k && c.done) return c;
      if (next_ == k) parseNext(lock);
      else parsed_.wait(lock);
    }
  }

  // piece k has been taken: its slot is free
  void release(std::int64_t k) {
    {
      std::lock_guard lock(mutex_);
      slots_[static_cast<std::size_t>(k) % slots_.size()].done = false;
      taken_ = k + 1;
    }
    free_.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    free_.notify_all();
  }

private:
  std::int64_t slotCount() const { return static_cast<std::int64_t>(slots_.size()); }

  void parseNext(std::unique_lock<std::mutex>& lock) {
    const std::int64_t k = next_++;
    Chunk& c = slots_[static_cast<std::size_t>(k) % slots_.size()];
    c.index = k;
    lock.unlock();
    parse(c, k, fd_, from_, size_, n_, flag_);
    lock.lock();
    c.done = true;
    parsed_.notify_one();
  }

  const int fd_;
  const std::int64_t from_, size_;
  const int n_;
  const double flag_;
  const std::int64_t pieces_;
  std::vector<Chunk> slots_;
  std::mutex mutex_;
  std::condition_variable free_;    // a slot became free, or stop
  std::condition_variable parsed_;  // a piece was parsed
  std::int64_t next_ = 0;           // the next piece to parse
  std::int64_t taken_ = 0;          // pieces before this one have been taken
  bool stop_ = false;
};

// Starts the worker threads with every signal blocked, so that an interrupt reaches the
// reading thread as it would without them; joins them when it goes. A worker allocates
// nothing (a thread's first allocation would set up a heap of its own).
class Workers {
public:
  Workers(Pieces& pieces, int count) : pieces_(pieces) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    threads_.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
      pthread_t t;
      // fewer threads: the reading thread parses what they leave
      if (pthread_create(&t, nullptr, &Workers::run, &pieces) != 0) break;
      threads_.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~Workers() {
    pieces_.stop();
    for (pthread_t t : threads_) pthread_join(t, nullptr);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

private:
  static void* run(void* pieces) {
    static_cast<Pieces*>(pieces)->work();
    return nullptr;
  }

  Pieces& pieces_;
  std::vector<pthread_t> threads_;
};

// The threads that run or wait for a processor now, this one among them (the fourth field of
// /proc/loadavg, "running/all"); 1 when that cannot be read. Threads added on a busy machine
// would wait for the others and hold up the reading thread.
int runningNow() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 1;
  text[got] = '\0';
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return 1;
  const char* digits = slash;
  while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  int running = 0;
  for (const char* d = digits; d < slash && running < 100000; ++d) running = 10 * running + (*d - '0');
  return std::max(running, 1);
}

}  // namespace

int plainRecordThreads() {
  const int set = threadsSet.load(std::memory_order_relaxed);
  if (set >= 0) return set;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
  return std::clamp(CPU_COUNT(&cpus) - runningNow(), 0, 5);
}

void setPlainRecordThreads(int threads) { threadsSet.store(threads < 0 ? -1 : threads); }

PlainRecordsTaken plainRecords(int fd, std::int64_t from, std::int64_t size, int n,
                               std::int64_t maxGroups, std::size_t blockGroups, int threads,
                               double flag, const Take& take) {
  PlainRecordsTaken taken;
  taken.end = from;
  if (n <= 0 || size <= from || maxGroups <= 0 || blockGroups == 0) return taken;
  const auto perGroup = static_cast<std::size_t>(n);
  Pieces pieces(fd, from, size, n, flag, static_cast<std::size_t>(std::max(threads, 0)) + 2);
  const Workers workers(pieces, std::max(threads, 0));
  for (std::int64_t k = 0; k < pieces.pieces() && taken.groups < maxGroups; ++k) {
    const Chunk& c = pieces.get(k);
    if (c.begin >= 0 && c.begin != taken.end) break;  // cannot happen: the pieces join up
    std::size_t count = c.count;
    std::int64_t end = c.end;
    bool whole = c.complete;
    if (static_cast<std::int64_t>(count / perGroup) > maxGroups - taken.groups) {
      // the records up to the last that fits
      const char* const text = c.text.get();
      const std::int64_t room = maxGroups - taken.groups;
      const auto scratch = std::make_unique_for_overwrite<double[]>(kValueRoom);
      std::size_t fit = 0;
      std::int64_t at = c.begin;
      while (at < c.end && static_cast<std::int64_t>(fit / perGroup) < room) {
        const char* const record = text + (at - c.textAt);
        const auto* lf = static_cast<const char*>(
            std::memchr(record, '\n', static_cast<std::size_t>(c.end - at)));
        const char* const recordEnd = lf > record && lf[-1] == '\r' ? lf - 1 : lf;
        const double* const next =
            plainRecord(record, recordEnd, text + (c.end - c.textAt), scratch.get());
        const auto values = static_cast<std::size_t>(next - scratch.get());
        if (static_cast<std::int64_t>((fit + values) / perGroup) > room) break;
        fit += values;
        at = c.textAt + (lf + 1 - text);
      }
      count = fit;
      end = at;
      whole = false;
    }
    for (std::size_t done = 0; done < count;) {
      const std::size_t groups = std::min(blockGroups, (count - done) / perGroup);
      if (!take(c.values.get() + done, groups, c.flagged)) {
        taken.refused = true;
        taken.groups += static_cast<std::int64_t>((done + groups * perGroup) / perGroup);
        return taken;
      }
      done += groups * perGroup;
    }
    taken.groups += static_cast<std::int64_t>(count / perGroup);
    if (c.begin >= 0) taken.end = end;
    if (!whole) break;
    pieces.release(k);
  }
  return taken;
}

}  // namespace engines
