#include "input/talmore/relations.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "input/cards.h"
#include "input/readli.h"
#include "input/talmore/names.h"
#include "input/talmore/text.h"
#include "output/messages.h"
#include "shared/scan.h"
#include "state.h"

namespace korvel::talmore {

namespace {

bool relationshipLine(int kind) {
  return kind == sentence::Relationships || kind == sentence::Correlate ||
         kind == sentence::Placeholder || kind == sentence::EqualErrors;
}

// "A -> B C" becomes "B C =A"; "B <- A" becomes "B  =A".
void pathArrows(std::string& line, int& pos, int& len) {
  const std::string text = columns(line, 1, len, len);
  const size_t from = static_cast<size_t>(std::max(pos, 1) - 1);
  const size_t right = text.find("->", from);
  if (right != std::string::npos) {
    std::string rebuilt = text.substr(right + 2) + " =" + text.substr(from, right - from);
    const size_t end = rebuilt.find_last_not_of(' ');
    rebuilt.resize(end == std::string::npos ? 0 : end + 1);
    line = rebuilt;
    pos = 1;
    len = static_cast<int>(rebuilt.size());
    return;
  }
  const size_t left = text.find("<-", from);
  if (left != std::string::npos) {
    line[left] = ' ';
    line[left + 1] = '=';
  }
}

// Why the coefficient of a term (the text before "*") is refused.
std::string coefficientFault(const std::string& text) {
  const std::string w = upper(text);
  const char c = w.empty() ? ' ' : w.front();
  const bool signedWord = c == '+' || c == '-';
  const std::string body = signedWord ? w.substr(1) : w;
  if (body == "NAN" || body == "INF" || body == "INFINITY") return text + " is not a number.";
  if ((c >= '0' && c <= '9') || c == '.' || signedWord) {
    // written as a number, but beyond what a coefficient holds
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0')
      return text + " is beyond the largest coefficient (3.4E+38).";
    return text + " is not a number.";
  }
  return text + " is not a number or a variable.";
}

// The records of one line (read from unit).
void storeLine(State& st, std::span<const std::string> labels, int nlab, const std::string& line,
               int pos, int len, Problem& pb, int kind, int unit) {
  if (pb.nr == 0) pb.nr = 1;
  const std::string text = columns(line, 1, len, len);
  const size_t eqAt = text.find('=', static_cast<size_t>(std::max(pos, 1) - 1));
  const int equals = eqAt == std::string::npos ? 0 : static_cast<int>(eqAt) + 1;
  const int leftEnd = equals != 0 ? equals - 1 : len;
  const bool setValue = kind == rec::Element || kind == rec::Equality || kind == rec::EqualDiagonal;
  const auto append = [&](const Relation& r) {
    pb.records.push_back(r);
    pb.nr += 7;
  };

  int p = pos;
  for (;;) {
    int lf = 0, ll = 0, paren = 0;
    float lv = kNoValue;
    if (labrng(st, line, p, leftEnd, lf, ll, lv, nlab, labels, kind, paren) != kTermRead) return;
    if (kind == rec::EtaList || kind == rec::YList) {
      append(Relation{kind, lf, ll, 1, nlab, lv, 0});
      continue;
    }
    int q = equals != 0 ? equals + 1 : p;
    for (;;) {
      int rf = 0, rl = 0, rparen = 0;
      float rv = kNoValue;
      std::string coefficient;
      const int rc = labrng(st, line, q, len, rf, rl, rv, nlab, labels, kind, rparen, &coefficient);
      if (rc == kTermNone) break;
      if (rc == kTermUndefined) continue;  // reported by the lookup
      if (rc == kTermBadValue) {
        // without its value the term would free the element it fixes
        const int64_t at = currentLine(st, unit);
        er(st, 2, 10, (at > 0 ? "Line " + std::to_string(at) + ": " : std::string()) + coefficientFault(coefficient));
        continue;
      }
      const int self = std::max(std::min(lf, ll), std::min(rf, rl));
      if (kind == rec::Relation && rf > 0 && self <= std::min(std::max(lf, ll), std::max(rf, rl))) {
        // a path from a variable to itself: no model has it
        const std::string name =
            self <= static_cast<int>(labels.size()) ? trimmed(labels[static_cast<size_t>(self - 1)]) : "?";
        const int64_t at = currentLine(st, unit);
        er(st, 2, 10, (at > 0 ? "Line " + std::to_string(at) + ", " : std::string()) + name + " = " +
                          name + ": a variable cannot be its own cause.");
        continue;
      }
      Relation r{kind, lf, ll, rf, rl, setValue ? pb.value : rv, 0};
      // the line of a Let/Set sentence, for a message about it later
      if (kind == rec::Element)
        r.spare = static_cast<int32_t>(std::clamp<int64_t>(currentLine(st, unit), 0, INT32_MAX));
      if (rparen == 1) {
        // the value is a start value: a second record frees the element again
        append(r);
        r.value = kNoValue;
      }
      append(r);
    }
    if (equals == 0) return;
  }
}

// Tokens of a rewritten Let/Set sentence.
struct Token {
  enum Kind { Term, Gt, Eq } kind;
  std::string text;  // a term: "'A'" or "'A'-'B'"
};

std::string quoted(const std::string& label) { return "'" + label8(label) + "'"; }

// A word written as a number that is none ("nan", "inf", "0.5x").
bool numberLike(const std::string& word) {
  const std::string w = upper(trimmed(word));
  if (w.empty()) return false;
  if (w == "NAN" || w == "INF" || w == "INFINITY") return true;
  const char c = w.front();
  return (c >= '0' && c <= '9') || c == '.' || c == '+';
}

// Words of Let/Set sentences that stand beside the names without naming one.
bool fillerWord(const std::string& word) {
  static constexpr std::string_view kFillers[] = {
      "LET",   "SET",      "THE",   "ERROR", "ERRORS",   "OF",       "BETWEEN",  "COVARIAN",
      "CORRELAT", "VARIABLE", "VARIANCE", "BE", "FREE", "FIXED", "AT", "TO", "FROM", "ARE",
      "IS",    "UNCORREL", "WITH",  "EACH",  "OTHER",    "A",        "AN",       "PARAMETE",
      "PATHS", "VALUE",    "START", "FREELY", "RESIDUAL", "EQUAL",   "ZERO",     "ONE",
      "PATH",  "AND"};
  const std::string w = upper(trimmed(word)).substr(0, 8);
  return std::find(std::begin(kFillers), std::end(kFillers), w) != std::end(kFillers);
}

// A term of a rewritten sentence: "'A'" or the range "'A'-'B'".
bool isRange(const std::string& term) { return term.find("'-'") != std::string::npos; }

// The first name of a term, quoted.
std::string firstName(const std::string& term) { return term.substr(0, term.find('\'', 1) + 1); }

// The copy of a term that relates it to itself: itself, or for the variances of a range its
// reversed range (an empty right range: the variances of A to B).
std::string selfCopy(const std::string& term, bool variance) {
  const size_t dash = term.find("'-'");
  if (!variance || dash == std::string::npos) return term;
  return term.substr(dash + 2) + "-" + term.substr(0, dash + 1);
}

}  // namespace

int equ(State& st, std::span<const std::string> labels, int nlab, std::string& line, int& pos,
        int& len, Problem& pb, int unit, int& kind, int& dunit) {
  for (;;) {
    if (pb.nr == 0) pb.nr = 1;
    pathArrows(line, pos, len);
    storeLine(st, labels, nlab, line, pos, len, pb, kind, unit);
    // the further elements of a sentence that lists several
    for (const std::string& piece : pb.more)
      storeLine(st, labels, nlab, piece, 1, static_cast<int>(piece.size()), pb, kind, unit);
    pb.more.clear();

    // the next line
    for (;;) {
      pos = len + 1;
      const int rc = readli(st, labels, nlab, kind, line, pos, len, dunit, unit, 1);
      if (rc == kReadliNotOpened) return kEquFatal;
      if (rc == kReadliEnd) {
        kind = sentence::Title;
        return kEquEnd;
      }
      if (kind == sentence::EqualErrors &&
          linetr(st, line, pos, len, labels, nlab, pb.value, kind, pb.more) != 0)
        continue;  // the sentence is passed over; its error stops the problem later
      break;
    }
    if (!relationshipLine(kind)) return kEquNext;
  }
}

int linetr(State& st, std::string& line, int& pos, int& len, std::span<const std::string> labels,
           int nlab, float& value, int& kind, std::vector<std::string>& more) {
  value = kNoValue;
  more.clear();
  if (kind == sentence::Placeholder) kind = rec::EqualDiagonal;
  if (kind != rec::EqualDiagonal) kind = rec::Element;

  for (int c = std::max(pos, 1); c < len; ++c) {
    const size_t i = static_cast<size_t>(c - 1);
    if (line[i] == '-' && line[i + 1] == '>') line[i] = ' ';
    if (line[i] == '<' && line[i + 1] == '-') line[i] = ' ';
  }

  const int n = std::min(nlab, static_cast<int>(labels.size()));
  const auto lookup = [&](const std::string& word) {
    int index = -1;
    if (n <= 0 || varnmr(st, index, labels, n, label8(word), 2, 0) != 0) return -1;
    return index;
  };
  const auto nameOf = [&](int v) { return v == 0 ? std::string("   CONST") : labels[static_cast<size_t>(v - 1)]; };
  constexpr std::string_view kDelimiters = "-><= ";

  int p = pos;
  std::string word;
  char term = ' ';

  if (kind == rec::EqualDiagonal) {
    // the first defined name relates to every variable after it
    while (p <= len) {
      engines::nxtwd(line, p, len, word, 16, kDelimiters, term);
      const int v = lookup(word);
      if (v < 0) continue;
      const std::string rest = columns(line, p, len, len);
      std::string out = quoted(nameOf(v)) + "=";
      out += term == '-' ? quoted(nameOf(v)) + "-" + rest : " " + rest;
      line = out;
      pos = 1;
      len = static_cast<int>(trimmed(out).size());
      return 0;
    }
    line.clear();
    pos = 1;
    len = 0;
    return 0;
  }

  std::vector<Token> tokens;
  int names = 0;
  bool variance = false, equality = false;
  double sign = 1.0;
  // the names on each side of an "AND" of two errors or variables, and the other words there
  const std::string sentence = trimmed(columns(line, 1, len, len));
  bool andSeen = false;
  int namesBefore = 0, namesAfter = 0;
  std::vector<int> toAt;  // the names before each TO
  int arrows = 0, arrowAt = -1;  // the arrows ("->"), and the names before the first
  std::vector<std::string> wordsBefore, wordsAfter;
  const auto refuse = [&](const std::string& text) {
    er(st, 2, 10, text);
    er(st, 2, 12, "The line was: " + sentence);
    return 1;
  };
  while (p <= len) {
    engines::nxtwd(line, p, len, word, 16, kDelimiters, term);
    if (trimmed(word).empty()) continue;
    if (term == '=') kind = rec::Equality;
    const int v = lookup(word);
    if (v >= 0) {
      sign = 1.0;
      std::string text = quoted(nameOf(v));
      if (term == '-') {
        std::string end;
        char endTerm = ' ';
        engines::nxtwd(line, p, len, end, 16, "=> ", endTerm);
        const int w = lookup(end);
        if (w < 0) {
          er(st, 2, 10, trimmed(end) + " is not a defined variable.");
          return 1;
        }
        text += "-" + quoted(nameOf(w));
        if (endTerm == '=') kind = rec::Equality;
        term = endTerm;
      } else if (variance) {
        text += "-" + text;
      }
      tokens.push_back({Token::Term, text});
      ++names;
      ++(andSeen ? namesAfter : namesBefore);
      if (term == '>') {
        tokens.push_back({Token::Gt, ">"});
        if (arrowAt < 0) arrowAt = names;
        ++arrows;
      }
      continue;
    }
    double x = 0.0;
    if (engines::rconv(word, x)) {
      value = static_cast<float>(x * sign);
      continue;
    }
    if (numberLike(word)) return refuse(trimmed(word) + " is not a number.");
    const std::string key = upper(label8(word));
    if (key == "    PATH" || key == "   PATHS") {
      kind = rec::Equality;
    } else if (key == "     AND" && kind == rec::Element) {
      tokens.push_back({Token::Eq, "="});
      andSeen = true;
    } else if (key == "   EQUAL") {
      equality = true;
    } else if ((key == "    ZERO" || key == "UNCORREL") && kind == rec::Element) {
      value = 0.0f;
    } else if (key == "     ONE" && kind == rec::Element) {
      value = 1.0f;
    } else if (key == "VARIANCE" && kind == rec::Element) {
      variance = true;
    } else if (key == "      TO" && kind == rec::Equality && names % 2 == 1) {
      tokens.push_back({Token::Gt, ">"});
    }
    if (key == "      TO") toAt.push_back(names);
    if (key != "     AND" && !fillerWord(word)) (andSeen ? wordsAfter : wordsBefore).push_back(trimmed(word));
    if (term == '-') sign = -1.0;
  }
  // a side of the sentence without a name: the word that stands where the name should
  const auto notAName = [&](const std::string& w) { return refuse(w + " is not a variable of this problem."); };
  if (andSeen && namesBefore == 0)
    return wordsBefore.empty() ? refuse("No variable stands before AND.") : notAName(wordsBefore.back());
  if (andSeen && namesAfter == 0)
    return wordsAfter.empty() ? refuse("No variable stands after AND.") : notAName(wordsAfter.front());
  if (names == 0)
    return wordsBefore.empty() ? refuse("The sentence names no variable of this problem.")
                               : notAName(wordsBefore.front());

  if (equality && value == kNoValue) kind = rec::Equality;
  std::vector<const Token*> terms;
  for (const Token& t : tokens)
    if (t.kind == Token::Term) terms.push_back(&t);

  // A sentence that lists more names than its form relates: each name, each pair or each path
  // of the lists becomes an element of its own (the first in line, the others in more).
  std::vector<std::string> texts;
  for (const Token* t : terms) texts.push_back(t->text);
  const bool equalityAsked = equality && value == kNoValue;
  const bool path = kind == rec::Equality || arrows > 0;
  std::vector<std::string> pieces;
  int listKind = rec::Element;
  if (variance && !equalityAsked && (terms.size() >= 2 || andSeen)) {
    // "Set the error variances of X1 X2 to 0.5": each variance
    for (const std::string& t : texts) pieces.push_back(t + " " + selfCopy(t, true));
  } else if (variance && equalityAsked && (terms.size() >= 3 || (terms.size() == 1 && isRange(texts[0])))) {
    // "Let the error variances of X1 X2 X3 be equal": the first variance with each other
    listKind = rec::EqualDiagonal;
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : " ") + t;
    pieces.push_back(firstName(texts[0]) + "=" + all);
  } else if (terms.size() >= 3 && equalityAsked && terms.size() != 4) {
    return refuse("An equality relates two elements (two or four names); this sentence names " +
                  std::to_string(terms.size()) + ".");
  } else if (terms.size() >= 3 && path && !equalityAsked) {
    // "Let the paths from Visual to X2 X3 be free": each path of the lists
    // from the names before TO (or the arrow) to those after it; a TO after the last name
    // (to 0.5) names none
    size_t split = 0;
    if (!toAt.empty() && arrows == 0 &&
        std::all_of(toAt.begin() + 1, toAt.end(), [&](int at) { return at == names; }))
      split = static_cast<size_t>(toAt.front());
    if (toAt.empty() && arrows == 1) split = static_cast<size_t>(arrowAt);
    if (split == 0 || split >= texts.size())
      return refuse("The sentence names " + std::to_string(terms.size()) +
                    " variables but not which paths: write the paths from the ones to the others.");
    listKind = value == kNoValue ? rec::Relation : rec::Element;
    for (size_t i = 0; i < split; ++i)
      for (size_t j = split; j < texts.size(); ++j) pieces.push_back(texts[j] + " " + texts[i]);
  } else if (terms.size() >= 3 && andSeen && !equalityAsked) {
    return refuse("AND stands among " + std::to_string(terms.size()) +
                  " variables: write one sentence for each pair, or list them without AND.");
  } else if ((terms.size() >= 3 || (terms.size() == 2 && !andSeen && (isRange(texts[0]) || isRange(texts[1])))) &&
             !equalityAsked && !path) {
    // "Let the errors of X1 X2 X3 correlate": each pair (and within a range its variables)
    for (size_t i = 0; i < texts.size(); ++i) {
      if (isRange(texts[i])) pieces.push_back(texts[i] + " " + texts[i]);
      for (size_t j = i + 1; j < texts.size(); ++j) pieces.push_back(texts[i] + " " + texts[j]);
    }
  }
  if (!pieces.empty()) {
    kind = listKind;
    line = pieces.front();
    pos = 1;
    len = static_cast<int>(line.size());
    more.assign(pieces.begin() + 1, pieces.end());
    return 0;
  }

  if (terms.size() == 1) {
    // a term relates to itself: a variance, or the elements among a range's variables
    tokens.push_back({Token::Term, selfCopy(terms.front()->text, variance)});
  } else if (terms.size() == 2) {
    if (kind == rec::Equality) {
      // a path between two variables: the dependent variable on the left
      kind = rec::Relation;
      const auto gt = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == Token::Gt; });
      const bool exchanged = gt != tokens.end() &&
                             std::find_if(tokens.begin(), gt, [](const Token& t) { return t.kind == Token::Term; }) != gt;
      if (gt != tokens.end()) tokens.erase(gt);
      if (exchanged) {
        std::vector<size_t> at;
        for (size_t i = 0; i < tokens.size(); ++i)
          if (tokens[i].kind == Token::Term) at.push_back(i);
        std::swap(tokens[at[0]].text, tokens[at[1]].text);
      }
    }
    if (variance) kind = rec::Equality;
  }
  if (kind == rec::Relation && value != kNoValue) kind = rec::Element;
  if (kind == rec::Equality) {
    // the two elements are listed side by side
    int drop = terms.size() >= 4 ? 3 : 2;
    for (auto it = tokens.begin(); it != tokens.end() && drop > 0;) {
      if (it->kind == Token::Eq) {
        it = tokens.erase(it);
        --drop;
      } else {
        ++it;
      }
    }
  }

  std::string out;
  for (const Token& t : tokens) {
    if (t.kind == Token::Term && !out.empty() && out.back() == '\'') out += ' ';
    out += t.text;
  }
  line = out;
  pos = 1;
  len = static_cast<int>(out.size());
  return 0;
}

}  // namespace korvel::talmore
