// The menu bars of the main window, one per kind of document: the frame alone, text editor,
// output, data sheet, path diagram, projects and graph windows.
#pragma once

#include <vector>

namespace korapp {

// Menu resources: the frame with no document, and the windows of each document kind.
enum MenuResource {
  kMenuFrame = 1200,
  kMenuGraph = 1201,
  kMenuSyntax = 1100,
  kMenuOutput = 1101,
  kMenuData = 1301,
  kMenuKorvelProject = 1000,
  kMenuTalmoreProject = 1003,
  kMenuPath = 1002,
};

// Special entries of a menu table.
enum MenuEntryKind {
  kItem,        // a command
  kPopup,       // a top-level menu; the entries after it belong to it
  kSubmenu,     // a submenu of the current menu; its items follow with `sub` set
  kSeparator,
  kRecentFiles, // the recent-file list (commands 57616 on)
  kWindowList,  // the open windows
  kGroupsMenu,  // the View menu's Groups submenu of path diagrams, rebuilt by the view
};

struct MenuEntry {
  MenuEntryKind kind;
  int id;            // command of an item
  const char* text;  // "&" marks the mnemonic; "\t" is followed by the accelerator
  bool sub = false;  // an item of the last submenu
};

// The table of menu resource `id` (the frame's own for an unknown id).
const std::vector<MenuEntry>& MenuTable(int id);

// Commands of the window arrangement, handled by the frame.
enum WindowCommand {
  ID_WINDOW_ARRANGE = 57649,
  ID_WINDOW_CASCADE = 57650,
  ID_WINDOW_TILE_HORZ = 57651,
  ID_WINDOW_TILE_VERT = 57652,
};

}  // namespace korapp
