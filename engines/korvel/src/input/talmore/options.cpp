/*
 * Carries out the option sentences of the plain language, storing most of what they set in words
 * of the shared State. The three entry points work on line, pos and len in place: koropt applies
 * keywords one by one, rsize looks for a single value, and reord expands variable terms into a
 * complete order. When the line is used up, rsize and reord read on through readli. A sentence met
 * that way has already been read, so it goes back through next and dunit for the caller to
 * process.
 */
#include "input/talmore/options.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "input/korinp.h"
#include "input/model_setup.h"
#include "input/parameter_keywords.h"
#include "input/readli.h"
#include "input/talmore/names.h"
#include "input/talmore/problem.h"
#include "input/talmore/text.h"
#include "output/messages.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel::talmore {

namespace {

// Reads the next line for a sentence whose value did not stand on its own line; a sentence
// met there is handed back. Returns 0 (next set when a sentence was met) or 1.
int valueLine(State& st, std::string& line, int& pos, int& len, int unit, int& next, int& dunit) {
  int kind = 0;
  const int rc = readli(st, {}, 0, kind, line, pos, len, dunit, unit, 1);
  if (rc == kReadliNotOpened) return 1;
  if (rc == kReadliEnd) {
    // The end of the input is handed back as a Title sentence, so the caller needs no separate
    // outcome for it.
    next = sentence::Title;
    return 0;
  }
  // For a line that is no sentence, next keeps the -1 set by rsize, which then scans this line for
  // the value.
  if (kind != sentence::None) next = kind;
  return 0;
}

// Method codes of the Method of Estimation sentence by the first two letters of a word.
bool methodWord(State& st, const std::string& word) {
  std::string w = upper(trimmed(word));
  // Padding lets a one-letter word be compared too; it matches no code.
  w.resize(2, ' ');
  int& method = st.outp.ime();
  // Some words set more than the method: "UN" also sets /EFAP/ word 3, and "MI" sets that word
  // alone, leaving the method as it was. "IN" and "TW" share code 3, but only "IN" sets word 18.
  if (w == "MA") method = 0;
  else if (w == "UN") method = 1, st.efap.w(3) = 1;
  else if (w == "GE") method = 2;
  else if (w == "IN") method = 3, st.outp.w(18) = 1;
  else if (w == "WE") method = 4;
  else if (w == "DI") method = 5;
  else if (w == "TW") method = 3;
  else if (w == "MI") st.efap.w(3) = 1;
  else return false;
  return true;
}

}  // namespace

int koropt(State& st, std::string& line, int& pos, int& len, int& ridge) {
  pos = 1;
  std::string word;
  char term = ' ';
  if (columns(line, 1, 8, len) == "KORVEL _") {
    pos = 10;
  } else {
    engines::nxtwd(line, pos, len, word, 8, ": ", term);
    engines::nxtwd(line, pos, len, word, 8, ": ", term);
  }
  for (;;) {
    if (pos > len) break;
    int key = 0;
    // Set afresh for each keyword, so that the value of the one before cannot carry over.
    double value = 1.0;
    std::string name;
    const Ipval rc = ipval(st, key, line, pos, len, value, name, lk::OU, st.dim.slot(slot::IPUN), 1);
    if (rc == Ipval::Exhausted) break;
    if (rc == Ipval::Failed || rc == Ipval::Refused) return 1;
    // keywords of the other lines have no effect in this sentence
    if (key == kw::AP || key == kw::TH || key == kw::NF || key == kw::NC || key == kw::NG) continue;
    int form = 0, fo = 0, re = 0;
    // Each keyword takes effect as soon as it is read; those before a failing one stay set.
    if (applyKeyword(st, lk::OU, key, value, form, fo, re, ridge) != 0) return 1;
  }
  Dim& d = st.dim;
  // Tested after the loop, so word 16 switches on the whole group wherever its keyword stood in
  // the sentence.
  if (st.outp.w(16) != 0) {
    for (int s : {slot::LPT, slot::LSE, slot::LTV, slot::LPC, slot::LMR, slot::LFS, slot::LFD,
                  slot::LSS})
      d.slot(s) = 1;
    for (int w = 3; w <= 6; ++w) st.outp.w(w) = 1;
  }
  if (d.slot(slot::LMR) != 0) st.outp.w(5) = 1;
  return 0;
}

int rsize(State& st, int kind, std::string& line, int& pos, int& len, double& sampleWord,
          int unit, int& next, int& dunit) {
  next = -1;
  if (pos > len) {
    if (valueLine(st, line, pos, len, unit, next, dunit) != 0) return 1;
    // A sentence came instead of a value: nothing is stored or reported here.
    if (next >= 0) return 0;
  }
  // a value outside the sentence's range is refused with the word as written
  const auto heading = [&]() -> std::string {
    switch (kind) {
      case sentence::SampleSize: return "Sample Size";
      case sentence::NumberOf: return "Number of Decimals";
      case sentence::Iterations: return "Iterations";
      case sentence::Admissibility: return "Admissibility Check";
      default: return {};
    }
  };
  const auto refuse = [&](const std::string& word, const std::string& rule) {
    return er(st, 2, 1, heading() + " = " + word + " is not valid: the value " + rule + ".");
  };
  const auto whole = [](double v) { return std::isfinite(v) && v == std::trunc(v) && std::fabs(v) <= kLargestWhole; };
  bool found = false;
  // an "=" has been passed (the sentence's own, perhaps taken with its heading): the words
  // after it are the value
  bool equals = pos > 1 && columns(line, 1, pos - 1, len).find('=') != std::string::npos;
  std::string lastWord;  // the last word after it that is no number
  while (!found && pos <= len) {
    std::string word;
    char term = ' ';
    engines::nxtwd(line, pos, len, word, st.limits.name, "= ", term);  // a value whole
    // Taken before term is looked at, because a word ended by "=" still belongs to the heading. In
    // "Size=abc", "Size" is not after the equals sign and "abc" is, so only "abc" can become
    // lastWord.
    const bool afterEquals = equals;
    if (term == '=') equals = true;
    // The "=" must be noted before this skip, since it may end an empty word when blanks surround
    // it.
    if (trimmed(word).empty()) continue;
    if (kind == sentence::Method) {
      // Heading words such as "Method" (ME) match no code and are passed over; the first word that
      // matches ends the scan.
      found = methodWord(st, word);
      continue;
    }
    // label8 right-adjusts to 8 characters, so "OFF" fills the last three. It is tested before the
    // conversion, which would pass it over as no number.
    if (kind == sentence::Admissibility && upper(label8(word)).substr(5) == "OFF") {
      st.conv.w(6) = 255;
      found = true;
      continue;
    }
    double v = 0.0;
    if (!engines::rconv(word, v)) {
      if (afterEquals) lastWord = trimmed(word);
      continue;
    }
    found = true;
    switch (kind) {
      case sentence::SampleSize:
        if (!whole(v) || v < 0.0) return refuse(trimmed(word), keywordRule(kw::NO, lk::DA));
        st.dim.slot(slot::NOBS) = engines::itrunc(v);
        // A size of 250 stores 250 in NOBS and 249 here.
        sampleWord = v - 1.0;
        break;
      case sentence::NumberOf:
        if (!keywordValueKept(kw::ND, v)) return refuse(trimmed(word), keywordRule(kw::ND, lk::OU));
        st.dim.slot(slot::ND) = engines::itrunc(v);
        break;
      case sentence::Admissibility:
        if (!keywordValueKept(kw::AD, v)) return refuse(trimmed(word), keywordRule(kw::AD, lk::OU));
        st.conv.w(6) = engines::itrunc(v);
        break;
      case sentence::Iterations:
        if (!keywordValueKept(kw::IT, v)) return refuse(trimmed(word), keywordRule(kw::IT, lk::OU));
        st.conv.w(5) = engines::itrunc(v);
        break;
      case sentence::FactorAnalysis: st.efap.w(1) = engines::itrunc(v); break;
      case sentence::PrincipalComponents: st.efap.w(2) = engines::itrunc(v); break;
      case sentence::Missing: st.outp.missingCode = v; break;
      default: break;
    }
  }
  // the word written as the value, when it is no number
  const auto notNumber = [&] {
    if (!lastWord.empty()) er(st, 2, 12, heading() + " = " + lastWord + ": \"" + lastWord + "\" is not a number.");
  };
  // These two kinds refuse the word and return here; sample size and decimals report theirs below
  // and go on.
  if (!found && !lastWord.empty()) {
    switch (kind) {
      case sentence::Iterations: return refuse(lastWord, keywordRule(kw::IT, lk::OU));
      case sentence::Admissibility: return refuse(lastWord, keywordRule(kw::AD, lk::OU));
      default: break;
    }
  }
  if (!found) {
    switch (kind) {
      case sentence::SampleSize:
        er(st, 2, 10, "No valid number for sample size found.");
        notNumber();
        break;
      case sentence::NumberOf:
        er(st, 2, 10, "No valid number for number of decimals found.");
        notNumber();
        break;
      case sentence::Method:
        er(st, 2, 10, "No valid name for a method found.");
        // Falls back to code 0, the same as "MA".
        st.outp.ime() = 0;
        break;
      case sentence::FactorAnalysis:
        er(st, 2, 10, "No valid number for number of Factors found.");
        break;
      default: break;
    }
  }
  // Marks the line as used up, so words after the value are ignored.
  pos = len + 1;
  return 0;
}

int reord(State& st, std::span<const std::string> labels, int p, std::vector<int32_t>& order,
          std::string& line, int& pos, int& len, int unit, int& next, int& dunit) {
  next = -1;
  // Only grown, never shrunk: entries beyond p may hold the model order and are left alone.
  if (order.size() < static_cast<size_t>(p)) order.resize(static_cast<size_t>(p), 0);
  std::vector<char> listed(static_cast<size_t>(p) + 1, 0);
  int count = 0;
  const auto finish = [&] {
    // Must come before the loop, which raises count as it appends the unlisted variables. With p =
    // 4 and the list 3 1, word 4 becomes 2 and order becomes 3 1 2 4.
    st.efap.w(4) = count;
    for (int v = 1; v <= p; ++v)
      if (listed[static_cast<size_t>(v)] == 0) order[static_cast<size_t>(count++)] = v;
  };
  while (count < p) {
    if (pos > len) {
      int kind = 0;
      const int rc = readli(st, labels, -p, kind, line, pos, len, dunit, unit, 1);
      // The one return that skips finish, leaving the order incomplete.
      if (rc == kReadliNotOpened) return 1;
      if (rc == kReadliEnd) {
        next = sentence::Title;
        break;
      }
      // a line that starts with a name goes on with the list
      if (kind != sentence::Relationships || upper(columns(line, 1, 9, len)) == "RELATIONS") {
        // A line of names is also classified as Relationships, so the first 9 columns tell a real
        // heading from a continued list.
        next = kind;
        break;
      }
    }
    int first = 0, last = 0, paren = 0;
    float value = kNoValue;
    const int rc = labrng(st, line, pos, len, first, last, value, p, labels, sentence::Reorder, paren);
    if (rc == kTermUndefined) {
      // counted by the lookup: the problem stops once it has been read
      pos = len + 1;
      // Names listed before the undefined one keep their places, as finish still runs.
      break;
    }
    if (rc == kTermNone) {
      pos = len + 1;
      continue;
    }
    // A range may run downwards: 5 to 3 lists 5, 4, 3. The end test comes after the use of v, so
    // both ends are included and a single name takes one pass.
    const int step = last >= first ? 1 : -1;
    for (int v = first;; v += step) {
      // Drops 0 ("CONST") and numbers above p; a variable named twice keeps its first place.
      if (v >= 1 && v <= p && listed[static_cast<size_t>(v)] == 0 && count < p) {
        order[static_cast<size_t>(count++)] = v;
        listed[static_cast<size_t>(v)] = 1;
      }
      if (v == last) break;
    }
    // The character just before pos is the one that ended the term; "/" closes the list even when
    // names follow it.
    if (column(line, pos - 1, len) == '/') {
      pos = len + 1;
      break;
    }
  }
  finish();
  return 0;
}

}  // namespace korvel::talmore
