// The TRV command file: the writer of the model and its run settings, and
// the reader that rebuilds them through the model-editing operations.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/context.h"

namespace trv::wtrv {

constexpr int max_command_line = 2047;  // characters of one command-file line
constexpr std::size_t max_command_file_bytes = 16u << 20;  // a larger file is not a command file

// The lines of the command file of the current model, without line ends;
// false (after a message) when there is no outcome or a line would be longer
// than max_command_line.
bool ComposeCommandFile(Context& ctx, Services& ui, std::vector<std::string>& lines);
// Writes the command file to `path` (LF line ends) through a file beside it
// that replaces `path` only when complete; then the model counts as saved and
// command 152 is enabled.  False, with the model left unsaved and `path`
// untouched, when there is no outcome, a line is too long, or the file cannot
// be written ("Unable to write PATH").
bool WriteCommandFile(Context& ctx, Services& ui, const std::string& path);

// "Problem at line N in the command file\n" + the text of `code` (401..413).
void CommandFileError(Context& ctx, Services& ui, int code, std::string_view text);

// What the reader asks of the window it reads for.
struct CommandFileHooks {
  std::function<std::string()> chooseMdm;     // the MDM chooser; empty when cancelled
  std::function<void()> levelTabsCreated;     // builds the level buttons and lists
  std::function<void()> editCommandFile;      // opens the file in the editor (posted)
};

// Reads `commandFileName` and rebuilds the model; 1 when the file was read to
// its end and a level-1 equation exists, else 0 (and no model is left).
int ReadCommandFile(Context& ctx, Services& ui, const CommandFileHooks& hooks);

// Whether the file at `path` can be a command file: readable, and its first line that is
// neither blank nor a comment is KEYWORD:VALUE.  Otherwise `why` says what it is instead.
bool LooksLikeCommandFile(const std::string& path, std::string& why);

}  // namespace trv::wtrv
