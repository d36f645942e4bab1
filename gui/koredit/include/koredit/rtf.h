// A small RTF reader and writer for the editor: text, bold, italic, underline,
// strike-out, sub- and superscript, colour; table rows read as lines with the cells
// separated by tabs.
#pragma once

#include <QByteArray>

class QTextDocument;

namespace koredit {

// Replaces the document's contents by the RTF text; false (document unchanged) when the
// text is not RTF.
bool readRtf(const QByteArray& rtf, QTextDocument& doc);
// The document as RTF; characters beyond Latin-1 become "?".
QByteArray writeRtf(const QTextDocument& doc);

}  // namespace koredit
