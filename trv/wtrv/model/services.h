// What the model code asks of the user interface: messages, text measurement
// and the enabled state of menu items and buttons.  The desktop program
// implements it with widgets; tests implement it in memory.
#pragma once

#include <string>
#include <string_view>

namespace trv::wtrv {

// The fonts made with the main window.
enum class Font { Normal, Small, Bold, Italic, BoldItalic, Symbol, BoldSymbol, SmallItalic, SmallPlain };

// Top-level menus without a command id, by their position in the menu bar.
enum class TopMenu { File = 0, BasicSettings = 1, OtherSettings = 2, RunAnalysis = 3, Help = 4 };

class Services {
 public:
  virtual ~Services() = default;
  // Information box titled "WTRV".
  virtual void showMessage(std::string_view text) = 0;
  // The same box with the error icon.
  virtual void showError(std::string_view text) { showMessage(text); }
  // Drawn width in pixels of `text` (UTF-8) in `font`.
  virtual int textWidth(Font font, std::string_view text) = 0;
  // Enables or greys the menu item or button of command `id`.
  virtual void enableCommand(int id, bool on) = 0;
  virtual void enableTopMenu(TopMenu menu, bool on) = 0;
};

}  // namespace trv::wtrv
