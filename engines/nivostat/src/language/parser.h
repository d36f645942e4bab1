// Paragraph parser, OPTIONS paragraph and model description.
#pragma once

#include <string>

#include "state.h"

namespace nivostat {

// The 30 paragraph keywords in table order.
const std::string& keyword(int k);

// part: start and end of every paragraph in st.chnam; checks the separators.
void part(State& st);

// iglspar: the OPTIONS paragraph into st.opti, st.summary and the other option records.
void iglspar(State& st);

// modeltype: curve codes of the MODEL paragraph (first code, range mark, second code).
void modeltype(State& st, int start, int end, int& present, int& code1, int& range, int& code2);

// covarnams: B1..B3 and C1..C3 names of the COVARIATES paragraph.
void covarnams(State& st, int start, int end, int& present, std::string (&b)[3],
               std::string (&c)[3]);

// setup: reads the statements (stack), locates the paragraphs and fills IWS, RWS, CWS and the
// shared records. Errors stop the run.
void setup(State& st);

// A file name of INFILE or CONTRAST: the paragraph's words joined; "" when absent or empty.
std::string joinedName(State& st, int k);

}  // namespace nivostat
