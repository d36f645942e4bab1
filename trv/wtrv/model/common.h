// Small routines every part of the front end uses: name lookup and cleaning,
// the line reader of the text-file readers, path limits.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "model/context.h"

namespace trv::wtrv {

// Index of the first of names[0..count+extra] equal to `name` over 8
// characters, ignoring case; -1 when none (or count < 0).  `extra` is the
// number of threshold entries searched after the variables.
int FindVariable(const NameList& names, int count, std::string_view name, int extra = 0);
// The same in a level's array of the model (level 0..3); the level-1 array
// includes the threshold entries while the outcome is ordinal.
int FindVariable(const ModelState& m, int level, std::string_view name);
// Records 0..count: leading blanks removed, the name ended at its first blank.
void TrimVariableNames(int count, NameList& names);
// Upper-cases the name within `width` and right-justifies it there.
void RightJustifyUpper(NameField& name, int width);
// Reads one line (without LF and a CR before it) into `line`; false at end
// of file, on a read error, for size < 1, or when the line has more than
// size - 1 characters.  A last line without a line feed is not returned.
bool ReadTextLine(std::FILE* file, std::string& line, int size);
// Opens an existing regular file for reading (a folder, a pipe or a device is
// refused without waiting for a writer), or creates or truncates one for
// writing; null on failure.
std::FILE* OpenFileHandle(const std::string& path, bool write);
// Why `path` cannot be read as a file ("no such file", "it is a folder", "it is
// not a regular file", the system's reason); empty when it can.
std::string FileProblem(const std::string& path);
// The message naming a file that cannot be read: "Cannot open PATH: REASON".
std::string CannotOpenMessage(const std::string& path);
// One write / read call; the bytes written (0 on failure) / read.
std::size_t WriteBytes(std::FILE* file, const void* buffer, std::size_t count);
std::size_t ReadBytes(std::FILE* file, void* buffer, std::size_t count);
// Why WriteFileWhole failed: the new file beside the target could not be made (Create), or it
// could not be written or put in place (Write).
enum class WholeFileFailure { None, Create, Write };
// Writes `text` to a new file beside `path` ("PATH." and six characters, a name no file had) and
// renames that over `path` only when every byte was written: a failed write leaves the earlier
// file. False on failure (the new file is removed), with the reason in `failure` when given.
bool WriteFileWhole(const std::string& path, const std::string& text, WholeFileFailure* failure = nullptr);
// True (after "File name too long") for a path of 259 characters or more.
bool PathTooLong(Services& ui, std::string_view path);
// The directory part of `path` without its final "/" ("." for a bare name).
std::string DirectoryOf(std::string_view path);
// The file name without its directory.
std::string BaseNameOf(std::string_view path);

// The number a settings field holds: an optional sign and digits with at most one decimal point,
// blanks around them; nothing for any other text (a word, an exponent) or a number out of range.
std::optional<double> ParseDecimal(std::string_view text);
// The whole number a settings field holds (optional sign, digits, blanks around), or nothing.
std::optional<int> ParseWholeNumber(std::string_view text);
// `v` in fixed notation with `decimals` decimals, or with as many more as it takes to read back as
// `v`, so that a small value is never written as zero.
std::string FixedDecimals(double v, int decimals);

}  // namespace trv::wtrv
