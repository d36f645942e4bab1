// Variable lists from the headers of statistics-package files: SPSS system
// files, Stata 6-8 files, SAS version 5 transport files and SYSTAT files.
#pragma once

#include "mdm/mdm_template.h"
#include "model/services.h"

namespace trv::wtrv {

// Each reads the file named in level k's slot and fills the level's count,
// names (at most 8 characters, trimmed) and kinds.  SPSS, Stata and SAS
// readers return false after their message; the SYSTAT reader shows none.
bool ReadSpssHeader(MakeMdmState& s, int k, Services& ui);
bool ReadStataHeader(MakeMdmState& s, int k, Services& ui);
bool ReadSasTransportHeader(MakeMdmState& s, int k, Services& ui);
bool ReadSystatHeader(MakeMdmState& s, int k);

// The reader of the state's raw-data type (SYSTAT, SAS, SPSS, Stata); false
// for any other type.
bool ReadPackageHeader(MakeMdmState& s, int k, Services& ui);

// Pages of 24 variables the "Choose variables" dialog shows for a level.
int VariablePageCount(int count);

// The "OK" check of "Choose variables" for level k: the ID roles the model
// type needs there, at least one variable in the MDM, and for level 1 of
// the multivariate types at least one indicator (`maxGroupSize` is set).
// False after a message.
bool CheckVariableChoices(const ModelState& m, MakeMdmState& s, int k, Services& ui);

}  // namespace trv::wtrv
