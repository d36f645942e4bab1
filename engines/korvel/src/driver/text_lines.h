// Which lines of a command file are text rather than statements: titles, the labels that
// follow LA, LE and LK, a format line, and the names of a plain-language list. The early scan
// of the driver takes no keyword from them and does not copy them for the two-level keyword
// parser, so that a title or a label that begins with a keyword ("Weight and height", a
// variable named weight) never acts.
#pragma once

#include <string>
#include <vector>

namespace korvel {

class TextLines {
public:
  enum class Kind {
    Text,       // a title, labels, a format: no keyword, not copied
    List,       // the variables after a matrix-language SE line: copied, no keyword
    Statement,  // a statement or its data
  };
  // Classifies the next line of the file (as read; blank and comment lines left out).
  Kind next(const std::string& raw);

private:
  enum class Language { Unknown, Matrix, Plain };
  Kind matrixLine(const std::string& upper);
  Kind plainLine(const std::string& trimmed);

  Language language_ = Language::Unknown;
  bool title_ = true;      // the lines up to a problem's or a group's first statement
  long labels_ = 0;        // matrix language: labels still to come on the following lines
  bool format_ = false;    // matrix language: a format line comes first
  long selected_ = 0;      // matrix language: entries of an SE list still to come
  bool names_ = false;     // plain language: a list of names goes on
  std::vector<std::string> listed_;  // plain language: the words of the lists so far
  long ni_ = 0, ne_ = 0, nk_ = 0;  // NI of the DA line, NE and NK of the MO line
};

}  // namespace korvel
