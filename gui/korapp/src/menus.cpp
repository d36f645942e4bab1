/*
 * Builds the menu tables of the program's windows as flat lists, read in order. A kPopup entry
 * opens a top-level menu, and what follows belongs to it until the next kPopup. A kSubmenu opens a
 * nested menu whose entries carry a trailing true, so the first entry without it is back at popup
 * level. The tables are constants, except the two project menus, which projectMenu derives from
 * the editor's table. MenuTable maps a window's menu id to its table and hands it out by
 * reference.
 */
#include "korapp/menus.h"

#include <string_view>

namespace korapp {

namespace {

using E = MenuEntry;

// File menu items every document window shares, before and after its own.
#define FILE_HEAD                                                                                       \
  E{kPopup, 0, "&File"}, E{kItem, 57600, "&New...\tCtrl+N"}, E{kItem, 57601, "&Open...\tCtrl+O"},      \
      E{kItem, 57602, "&Close"}, E{kItem, 9044, "Close A&ll"}
// Has no kPopup of its own, so its items land in whichever popup is open: it must come after
// FILE_HEAD with no other popup between. It starts with a separator, so a window's own File items
// need none after the last one. Like the other two macros it ends without a comma, which the table
// supplies.
#define FILE_TAIL                                                                                       \
  E{kSeparator, 0, nullptr}, E{kItem, 9045, "&Import Data..."}, E{kItem, 9046, "ASCII &Data to GVD..."},  \
      E{kSeparator, 0, nullptr}, E{kItem, 57606, "P&rint Setup..."}, E{kSeparator, 0, nullptr},          \
      E{kRecentFiles, 0, nullptr}, E{kSeparator, 0, nullptr}, E{kItem, 57665, "E&xit"}
// Opens its own popups, so it can follow any menu and closes the one before it. Tables put it last
// to keep Window and Help at the right end. projectMenu also relies on a popup coming right after
// the editor's Run items, as that is where it stops dropping entries.
#define WINDOW_HELP                                                                                      \
  E{kPopup, 0, "&Window"}, E{kItem, 57650, "&Cascade"}, E{kItem, 57651, "&Tile Horizontally"},          \
      E{kItem, 57652, "Tile &Vertically"}, E{kItem, 57649, "&Arrange Icons"}, E{kSeparator, 0, nullptr}, \
      E{kWindowList, 0, nullptr}, E{kPopup, 0, "&Help"}, E{kItem, 57666, "&Help Topics\tF1"},          \
      E{kSeparator, 0, nullptr}, E{kItem, 57664, "&About KORVEL..."}

// The fallback table of MenuTable. With nothing between the two macros, File reads New, Open,
// Close, Close All, separator, Import Data and so on, with no Save or Print items.
const std::vector<MenuEntry> kFrame = {
    FILE_HEAD, FILE_TAIL, E{kPopup, 0, "&View"}, E{kItem, 59392, "&Toolbar"}, WINDOW_HELP,
};

// Text editor and output windows: the editor's commands, its style and layout options and the
// runs and conversions.
const std::vector<MenuEntry> kEditor = {
    FILE_HEAD,
    E{kItem, 57603, "&Save\tCtrl+S"},
    E{kItem, 57604, "Save &As..."},
    E{kSeparator, 0, nullptr},
    E{kItem, 57607, "&Print...\tCtrl+P"},
    E{kItem, 57609, "Print Pre&view"},
    FILE_TAIL,
    E{kPopup, 0, "&Edit"},
    E{kItem, 57643, "&Undo\tCtrl+Z"},
    E{kItem, 57644, "&Redo\tCtrl+Y"},
    E{kSeparator, 0, nullptr},
    E{kItem, 57635, "Cu&t\tCtrl+X"},
    E{kItem, 57634, "&Copy\tCtrl+C"},
    E{kItem, 57637, "&Paste\tCtrl+V"},
    E{kItem, 57632, "&Delete\tDel"},
    E{kItem, 57642, "Select &All\tCtrl+A"},
    E{kSeparator, 0, nullptr},
    E{kItem, 57636, "&Find...\tCtrl+F"},
    E{kItem, 613, "Find &Next\tF3"},
    E{kItem, 57641, "R&eplace...\tCtrl+H"},
    E{kSeparator, 0, nullptr},
    E{kItem, 233, "Insert &File..."},
    E{kItem, 612, "Insert P&icture..."},
    E{kPopup, 0, "&View"},
    E{kItem, 59392, "&Toolbar"},
    E{kItem, 9257, "&Edit Bar"},
    E{kPopup, 0, "&Options"},
    E{kSubmenu, 0, "&Style"},
    E{kItem, 9000, "&Bold\tCtrl+B", true},
    E{kItem, 9001, "&Italic\tCtrl+I", true},
    E{kItem, 9002, "&Underline\tCtrl+U", true},
    E{kItem, 9003, "&Strike Out", true},
    E{kItem, 9251, "Su&bscript", true},
    E{kItem, 9252, "Su&perscript", true},
    E{kItem, 9250, "&Normal", true},
    E{kSubmenu, 0, "&Layout"},
    E{kItem, 9005, "&Left", true},
    E{kItem, 9006, "&Centre", true},
    E{kItem, 9007, "&Right", true},
    E{kItem, 9008, "&Justify", true},
    E{kSeparator, 0, nullptr, true},
    E{kItem, 9009, "&Single Spacing", true},
    E{kItem, 9010, "&1.5 Spacing", true},
    E{kItem, 9011, "&Double Spacing", true},
    E{kSeparator, 0, nullptr, true},
    E{kItem, 9256, "&Paragraph...", true},
    E{kItem, 9254, "&Format...", true},
    E{kItem, 9004, "&Font..."},
    E{kSeparator, 0, nullptr},
    E{kItem, 9253, "Show Paragraph &Marks"},
    E{kItem, 9255, "&Automatic Linebreak"},
    E{kPopup, 0, "&Run"},
    E{kItem, 9043, "Run &KORVEL\tF5"},
    E{kItem, 9042, "Run &GALVIR\tF6"},
    E{kItem, 9080, "Run &DesignFit\tF7"},
    E{kSeparator, 0, nullptr},
    E{kItem, 505, "Convert to &RTF"},
    E{kItem, 521, "Convert to &TeX"},
    E{kItem, 522, "Convert to &HTML"},
    WINDOW_HELP,
};

// KORVEL and TALMORE projects: the editor's menus with the model's setup, Initialize and Build.
std::vector<MenuEntry> projectMenu(bool korvel) {
  // First pass: copy the editor's entries and put the project's menus in where its Run menu
  // begins. The popups then run File, Edit, View, Options, Setup, Model (KORVEL only), Output,
  // Run, Window, Help. At this stage the editor's old Run items still trail the new ones; the
  // second pass removes them.
  std::vector<MenuEntry> m;
  for (const MenuEntry& e : kEditor) {
    // The kind is tested first because separators have a null text, from which a string_view must
    // not be built. The match is on the exact caption, so renaming the editor's Run popup would
    // lose all the project menus, and the second pass would still cut that popup down to its 9043
    // item.
    if (e.kind == kPopup && std::string_view(e.text) == "&Run") {
      m.push_back(E{kPopup, 0, "&Setup"});
      m.push_back(E{kItem, 36080, "&Title and Comments ..."});
      m.push_back(E{kItem, 36081, "&Groups..."});
      m.push_back(E{kItem, 36082, "&Variables.."});
      m.push_back(E{kItem, 36083, "&Data..."});
      // Only KORVEL projects get a Model menu. The Output menus differ by a single entry, the
      // TALMORE outputs item, so a change to the shared ones has to be made in both branches.
      if (korvel) {
        m.push_back(E{kPopup, 0, "&Model"});
        m.push_back(E{kItem, 36037, "&Observed Variables..."});
        m.push_back(E{kItem, 36038, "&Latent Variables..."});
        m.push_back(E{kItem, 36045, "&Parameters..."});
        m.push_back(E{kItem, 36044, "&Constraints..."});
        m.push_back(E{kPopup, 0, "O&utput"});  // "&Options" has the O
        m.push_back(E{kItem, 36052, "&Estimations..."});
        m.push_back(E{kItem, 36054, "S&elections..."});
        m.push_back(E{kItem, 36053, "&Save ..."});
        m.push_back(E{kSeparator, 0, nullptr});
        m.push_back(E{kItem, 9041, "&Dump Model File\tCtrl+D"});
      } else {
        m.push_back(E{kPopup, 0, "O&utput"});  // "&Options" has the O
        m.push_back(E{kItem, 36065, "T&ALMORE Outputs..."});
        m.push_back(E{kItem, 36052, "&Estimations..."});
        m.push_back(E{kItem, 36054, "S&elections..."});
        m.push_back(E{kItem, 36053, "&Save ..."});
        m.push_back(E{kSeparator, 0, nullptr});
        m.push_back(E{kItem, 9041, "&Dump Model File\tCtrl+D"});
      }
      // Both kinds of project offer both syntax builds, so this part does not depend on the flag.
      m.push_back(E{kPopup, 0, "&Run"});
      m.push_back(E{kItem, 9050, "&Initialize"});
      m.push_back(E{kItem, 9052, "&Build KORVEL Syntax\tF4"});
      m.push_back(E{kItem, 9051, "Build &TALMORE Syntax\tF8"});
      m.push_back(E{kSeparator, 0, nullptr});
      // Must stay the last entry of this menu, and the first with id 9043 in the list: the second
      // pass starts dropping right after it, so an item added below would vanish from the result.
      m.push_back(E{kItem, 9043, "&Run\tF5"});
      // Leaves out the editor's own Run heading. If it were copied, it would end the skipping
      // below and a second Run menu holding just "Run KORVEL" would appear.
      continue;
    }
    m.push_back(e);
  }
  // the project's Run menu replaces the editor's: its items are dropped
  std::vector<MenuEntry> out;
  // Second pass: of the editor's Run menu, seven entries go, from its own 9043 item through the
  // RTF, TeX and HTML conversions. Project windows therefore do not offer GALVIR, DesignFit or the
  // conversions.
  bool skipping = false;
  for (const MenuEntry& e : m) {
    // The reset has to come before the test. The other way round, skipping would never end and
    // Window and Help would be lost as well.
    if (e.kind == kPopup) skipping = false;
    if (skipping) continue;
    out.push_back(e);
    // Set after the push, so the project's Run item itself is kept. The editor's item with the
    // same id is then skipped and does not set it again.
    if (e.kind == kItem && e.id == 9043) skipping = true;
  }
  return out;
}

// Each popup has its own mnemonic letter, marked by the ampersand. DesignFit uses the i because
// Data, Edit and Statistics already hold D, E and S; check the whole row before adding a popup. In
// Multilevel, the second kSubmenu has no trailing true, which ends the Linear Model submenu and
// starts the next one beside it.
const std::vector<MenuEntry> kData = {
    FILE_HEAD,
    E{kItem, 57603, "&Save\tCtrl+S"},
    E{kItem, 57604, "Save &As..."},
    E{kItem, 1233, "&Export KORVEL Data..."},
    E{kSeparator, 0, nullptr},
    E{kItem, 57607, "&Print...\tCtrl+P"},
    E{kItem, 57609, "Print Pre&view"},
    FILE_TAIL,
    E{kPopup, 0, "&Edit"},
    E{kItem, 57634, "&Copy\tCtrl+C"},
    E{kItem, 57637, "&Paste\tCtrl+V"},
    E{kSeparator, 0, nullptr},
    E{kItem, 1210, "&Define Variables ..."},
    E{kItem, 9026, "&Insert Variable"},
    E{kItem, 9027, "Insert &Cases"},
    E{kItem, 9028, "Delete &Variable"},
    E{kItem, 9029, "&Delete Case"},
    E{kSeparator, 0, nullptr},
    E{kItem, 1230, "Format ..."},
    E{kPopup, 0, "&View"},
    E{kItem, 59392, "&Toolbar"},
    E{kItem, 1234, "&Data Toolbar"},
    E{kSeparator, 0, nullptr},
    E{kItem, 9022, "Le&ftmost"},
    E{kItem, 9023, "Scroll &Left One Page"},
    E{kItem, 9024, "Scroll &Right One Page"},
    E{kItem, 9025, "R&ightmost"},
    E{kPopup, 0, "&Data"},
    E{kItem, 1217, "&Select Variables/Cases..."},
    E{kItem, 34064, "S&ort Case..."},
    E{kItem, 1229, "&Weight Cases..."},
    E{kItem, 34070, "S&urvey Design..."},
    E{kItem, 34046, "Delete &Missing Values..."},
    E{kPopup, 0, "&Transformation"},
    E{kItem, 1215, "&Recode..."},
    E{kItem, 1218, "&Compute ..."},
    E{kPopup, 0, "&Statistics"},
    E{kItem, 9248, "&Data Screening"},
    E{kItem, 1208, "&Output Options  ..."},
    E{kSeparator, 0, nullptr},
    E{kItem, 9249, "&Homogeneity Test ..."},
    E{kItem, 9244, "&Equal Thresholds..."},
    E{kItem, 9243, "&Fix Thresholds..."},
    E{kItem, 1232, "&Normal Scores..."},
    E{kSeparator, 0, nullptr},
    E{kItem, 9242, "&Regressions..."},
    E{kItem, 34043, "&Two-Stage Least-Squares..."},
    E{kItem, 1231, "&Probit Regressions..."},
    E{kItem, 34063, "&Logistic Regressions..."},
    E{kItem, 34065, "&Censored Regressions..."},
    E{kItem, 34044, "Factor &Analysis..."},
    E{kSeparator, 0, nullptr},
    E{kItem, 9240, "&Impute Missing Values ..."},
    E{kItem, 34059, "&Multiple Imputation..."},
    E{kItem, 1226, "&Bootstrapping ..."},
    E{kPopup, 0, "&Graphs"},
    E{kItem, 9031, "&Univariate ..."},
    E{kItem, 9032, "&Bivariate..."},
    E{kItem, 9033, "&Multivariate..."},
    E{kPopup, 0, "&Multilevel"},
    E{kSubmenu, 0, "&Linear Model"},
    E{kItem, 34048, "&Title and Options...", true},
    E{kItem, 34050, "&Identification Variables...", true},
    E{kItem, 34049, "&Response and Fixed Variables...", true},
    E{kItem, 34052, "Ra&ndom Variables...", true},
    E{kSubmenu, 0, "&Non-Linear Model"},
    E{kItem, 34054, "&Title and Options...", true},
    E{kItem, 34058, "&ID, Response and Fixed...", true},
    E{kItem, 34056, "Select &Model...", true},
    E{kItem, 34057, "Select &Covariate...", true},
    E{kPopup, 0, "Des&ignFit"},
    E{kItem, 34066, "&Title and Options..."},
    E{kItem, 34067, "&Distributions/Links..."},
    E{kItem, 34068, "&Model Specification..."},
    E{kItem, 34069, "&Survey Design..."},
    WINDOW_HELP,
};

// Output can use the O here, as there is no Options popup in this table, unlike in the project
// menus. Captions and shortcuts belong to the table, not to the id: 9043 reads "Run" here and "Run
// KORVEL" in the editor, and Ctrl+F is shown for Fit Indices here but for Find there. In Image,
// "Black and White" lacks the trailing true and so sits in the popup itself, below the Size
// submenu.
const std::vector<MenuEntry> kPath = {
    FILE_HEAD,
    E{kItem, 57603, "&Save\tCtrl+S"},
    E{kItem, 57604, "Save &As..."},
    E{kItem, 15, "Export As &Metafile (.wmf)"},
    E{kItem, 427, "Export As &Gif file (.gif)"},
    E{kSeparator, 0, nullptr},
    E{kItem, 57607, "&Print...\tCtrl+P"},
    E{kItem, 57609, "Print Pre&view"},
    FILE_TAIL,
    E{kPopup, 0, "&Edit"},
    E{kItem, 57632, "&Delete\tDel"},
    E{kItem, 57642, "Select &All\tCtrl+A"},
    E{kSeparator, 0, nullptr},
    E{kItem, 9047, "Object &Properties...\tAlt+Return"},
    E{kItem, 320, "&Edit Text"},
    E{kItem, 9040, "&Cancel Drawing\tEsc"},
    E{kPopup, 0, "&Setup"},
    E{kItem, 36080, "&Title and Comments ..."},
    E{kItem, 36081, "&Groups..."},
    E{kItem, 36082, "&Variables.."},
    E{kItem, 36083, "&Data..."},
    E{kSeparator, 0, nullptr},
    E{kItem, 9052, "&Build KORVEL Syntax\tF4"},
    E{kItem, 9051, "Build TALMORE Syntax\tF8"},
    E{kItem, 9043, "&Run\tF5"},
    E{kPopup, 0, "&Draw"},
    E{kItem, 9012, "&Select"},
    E{kItem, 9013, "&One-way Path"},
    E{kItem, 9014, "&Multi-Segment Path"},
    E{kItem, 9015, "&Error Covariance or Factor Correlation"},
    E{kItem, 9016, "&Plain Text"},
    E{kItem, 9017, "&Zoom"},
    E{kPopup, 0, "&View"},
    E{kSubmenu, 0, "&Toolbars"},
    E{kItem, 59392, "&Toolbar", true},
    E{kItem, 9034, "T&ypebar", true},
    E{kItem, 9048, "&Variables", true},
    E{kItem, 9071, "&Drawing Bar", true},
    E{kGroupsMenu, 0, "&Groups"},
    E{kSubmenu, 0, "&Model Types"},
    E{kItem, 9056, "&Basic Model", true},
    E{kItem, 9057, "&X-Model", true},
    E{kItem, 9058, "&Y-Model", true},
    E{kItem, 9059, "&Structural Model", true},
    E{kItem, 9060, "&Correlated Errors", true},
    E{kItem, 9061, "&Mean Model", true},
    E{kSubmenu, 0, "&Estimations"},
    E{kItem, 9062, "&Estimates", true},
    E{kItem, 9063, "Standardized Solution", true},
    E{kItem, 9064, "Conceptual Diagram", true},
    E{kItem, 9065, "t-Values", true},
    E{kItem, 9066, "Modification Indices", true},
    E{kItem, 9067, "Expected Changes", true},
    E{kSeparator, 0, nullptr},
    E{kItem, 36050, "&Options ..."},
    E{kItem, 36051, "Option (Ob&ject)"},
    E{kItem, 9049, "&Grid Lines\tCtrl+G"},
    E{kPopup, 0, "&Image"},
    E{kItem, 36078, "&Zoom ..."},
    E{kSubmenu, 0, "&Rotate"},
    E{kItem, 36063, "&Clockwise 90\u00b0", true},
    E{kItem, 36062, "C&ounter-clockwise 90\u00b0", true},
    E{kSubmenu, 0, "&Flip"},
    E{kItem, 36086, "&Horizontal", true},
    E{kItem, 36087, "&Vertical", true},
    E{kSubmenu, 0, "&Align"},
    E{kItem, 36003, "&Left", true},
    E{kItem, 36004, "&Right", true},
    E{kItem, 36005, "&Top", true},
    E{kItem, 36002, "&Bottom", true},
    E{kSubmenu, 0, "Even &Space"},
    E{kItem, 36072, "&Horizontally", true},
    E{kItem, 36073, "&Vertically", true},
    E{kSubmenu, 0, "Si&ze"},
    E{kItem, 36071, "&Width To Smallest", true},
    E{kItem, 36070, "&Height To Smallest", true},
    E{kItem, 36069, "&Both To Smallest", true},
    E{kItem, 36068, "&Width To Biggest", true},
    E{kItem, 36067, "&Height To Biggest", true},
    E{kItem, 36066, "&Both To Biggest", true},
    E{kItem, 36096, "&Black and White"},
    E{kPopup, 0, "&Output"},
    E{kItem, 36065, "T&ALMORE Outputs..."},
    E{kSubmenu, 0, "&KORVEL Outputs"},
    E{kItem, 36052, "&Estimations...", true},
    E{kItem, 36054, "S&elections...", true},
    E{kItem, 36053, "&Save ...", true},
    E{kItem, 9053, "Fit Indices\tCtrl+F"},
    E{kItem, 9041, "&Dump Model File\tCtrl+D"},
    WINDOW_HELP,
};

// Graphs repeats ids 9031 to 9033 from the data window, and id 15 is also the path window's
// metafile export, so a changed id must be changed in those tables too. The plot items are not in
// numeric order (40003 comes before 40002); keep each id with its caption when moving rows.
const std::vector<MenuEntry> kGraph = {
    FILE_HEAD,
    E{kItem, 15, "&Export As Metafile"},
    E{kSeparator, 0, nullptr},
    E{kItem, 57607, "&Print...\tCtrl+P"},
    E{kItem, 57609, "Print Pre&view"},
    E{kItem, 403, "Printing &Options..."},
    FILE_TAIL,
    E{kPopup, 0, "&Edit"},
    E{kItem, 57634, "&Copy\tCtrl+C"},
    E{kItem, 57632, "&Delete\tDel"},
    E{kItem, 70, "&Parameters..."},
    E{kPopup, 0, "&Chart"},
    E{kItem, 40001, "Plot Y on  X"},
    E{kItem, 40003, "Plot log(Y)  on X"},
    E{kItem, 40002, "Plot Y on log(X)"},
    E{kItem, 40004, "Plot log(Y) on log(X)"},
    E{kSeparator, 0, nullptr},
    E{kItem, 40038, "&Next"},
    E{kItem, 40039, "&Previous"},
    E{kPopup, 0, "&Graphs"},
    E{kItem, 9031, "&Univariate ..."},
    E{kItem, 9032, "&Bivariate..."},
    E{kItem, 9033, "&Multivariate..."},
    WINDOW_HELP,
};

}  // namespace

// Does not fail on an unknown id but returns the frame's menu, so a new window kind without a case
// here silently gets that one. The references point to tables with static lifetime; callers need
// not copy or free them.
const std::vector<MenuEntry>& MenuTable(int id) {
  // Both project tables are built on the first call, whatever id is asked for, and then reused.
  // They read kEditor, so that call must not come from another source file's static initializer,
  // which could run before kEditor is filled and would leave both menus empty for good.
  static const std::vector<MenuEntry> korvel = projectMenu(true), talmore = projectMenu(false);
  switch (id) {
    case kMenuSyntax:
    // Syntax and output windows share one table, so an item added for one shows up in the other,
    // and, unless it is in the Run menu, in both project menus too.
    case kMenuOutput: return kEditor;
    case kMenuData: return kData;
    case kMenuPath: return kPath;
    case kMenuGraph: return kGraph;
    case kMenuKorvelProject: return korvel;
    case kMenuTalmoreProject: return talmore;
    default: return kFrame;
  }
}

}  // namespace korapp
