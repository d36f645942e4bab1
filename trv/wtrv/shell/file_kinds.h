// The front end's file choosers by kind: title, filter and default extension.
#pragma once

#include <QString>

#include "model/context.h"

namespace trv::wtrv {

class Interaction;

// Asks for a file of `kind` (300 MDM, 301 command, 302 template, 303 ASCII
// data, 307-309 and 2000-2005 data files) starting in startDirectory.  The
// chosen path, or empty when cancelled or refused ("File name too long").
// A chosen path moves startDirectory to its folder.
QString chooseFileName(Context& ctx, Services& services, Interaction& ui, bool save, int kind);

}  // namespace trv::wtrv
