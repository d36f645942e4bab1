// Words, file names, variable labels, variable lists and category labels of the command
// language.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace galvir {

// Characters a variable label keeps (the GVD file, the matrix files and the reports hold 8).
inline constexpr size_t kLabelLength = 8;

// nxtwd: the next word of text(pos:len), right-justified in a field of nw characters.
//   pos    <-->  scan position: behind the word, its delimiter and the blanks after them
//   delims  -->  the delimiter set: its characters up to and including the first blank
//   term   <--   delimiter found: blank when none; "^" for "**"; when a blank ended the word
//                and a delimiter follows, that delimiter
// A word in apostrophes is taken without them (term blank). An empty word is the single
// character at the position. Unlike the structural-equation scanner a "-" is never joined
// to the word after it.
void nxtwd(const std::string& text, int& pos, int len, std::string& word, int nw,
           std::string_view delims, char& term);

// fnam: reads the file name(s) of a file keyword and opens the file(s).
//   key   -->  keyword index (after remapping); line --> line index of the statement
//   written --> the keyword index as written (CM for SM), which names an output in messages
// Data files (slot 2) take one name per announced data file. Names ending in ".GVD" after SR
// request the GVD file. A name that reads as a number is an already open unit.
// Returns 0, or 1 after a message.
int fnam(State& st, const std::string& stmt, int& pos, int len, int line, int key, int written = 0);

// lbread: reads the labels of an LA statement from `unit` (the command file unless LA named
// a label file), by the format in st.prob.format, a format line, or word by word up to "/".
//   buf/pos/len <--> the statement buffer (the command file's next statement on return)
//   nvar         --> number of variables; labels keep their defaults where none is given
// A label longer than 8 characters is kept whole in st.prob.wholeLabels, for matching. Returns 0,
// 1 at an unexpected end of file, or 2 after refusing two labels that become one when cut to 8
// characters (named both).
int lbread(State& st, int unit, std::vector<std::string>& labels, std::string& buf, int& pos,
           int& len, int nvar);

// labrng: the next range of a variable list.
//   first, last <--  the range (1-based variable numbers)
//   status      <--  0 range read, -1 end of the list, 1 error reported (103 or 104)
// Items: variable numbers, labels, "-" between two items, a trailing "-" (to the last
// variable), ALL (a word of up to three characters holding "AL"), "/" ending the list.
// Labels match without regard to case, and whole: labels longer than 8 characters by the whole
// label of st.prob.wholeLabels (labels must be in its order). An unknown variable is told with the line it stands
// in: `lineText`, or the statement itself when that is empty.
void labrng(State& st, const std::string& stmt, int& pos, int len, int& first, int& last,
            int nvar, const std::vector<std::string>& labels, int& status, std::string_view lineText = {});

// varnr: number of the variable whose label equals `name` without regard to case (a name holding "CONST" matches
// the first label holding "CONST"); 0 and errors + 1 when there is none. `whole` (in the order of
// labels) gives the labels longer than 8 whole ("" where the label is as in labels): such a label
// matches only all of it.
double varnr(const std::vector<std::string>& labels, const std::string& name, int nvar, int& errors,
             std::span<const std::string> whole = {});

// catlab: reads the value=label pairs of a CL statement into `list` (one 8-character entry
// each: value right-justified in 1-4, label right-justified in 5-8).
//   pos     <-->  on return at the start of the variable list
//   listEnd <--   last position of the variable list
// Returns the number of pairs read.
int catlab(const std::string& stmt, int& pos, int len, int& listEnd, std::vector<std::string>& list);

}  // namespace galvir
