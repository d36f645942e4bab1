// WTRV's readers, chosen by the first input byte:
//   0, 1, 2  a command file read over a two-level, three-level or cross-classified MDM file
//            ("m.mdm", which the MDM chooser also gives), the files it names taken in the
//            target's folder
//   3        the header of an MDM file, as opening it reads it
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmdfile/command_file.h"
#include "fuzz_folder.h"
#include "mdm/mdm_header.h"
#include "model/context.h"
#include "wtrv_mdms.h"

namespace {

struct Quiet : trv::wtrv::Services {
  void showMessage(std::string_view) override {}
  int textWidth(trv::wtrv::Font, std::string_view text) override { return 7 * static_cast<int>(text.size()); }
  void enableCommand(int, bool) override {}
  void enableTopMenu(trv::wtrv::TopMenu, bool) override {}
};

// The reader takes the paths of a command file as the program does, from the current folder:
// the target's folder while it reads.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : back_(open(".", O_RDONLY | O_DIRECTORY)) {
    if (back_ < 0 || chdir(folder.c_str()) != 0) std::abort();
  }
  ~InFolder() {
    if (fchdir(back_) != 0) std::abort();
    close(back_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int back_;
};

// False when a line that can name a file to open (the MDM files, on lines beginning with "#")
// could name one outside the folder.
bool FileLinesStayInFolder(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (text[at] == '#' && !fuzzNamesStayInFolder(text.substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] > 3) return -1;
  const int mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& folder = fuzzFolder("wtrv");
  Quiet ui;
  // a fresh state in storage kept from the last input (the equation pool alone is 2500 nodes)
  static const trv::wtrv::Context fresh;
  static trv::wtrv::Context ctx;
  ctx = fresh;
  if (mode == 3) {
    fuzzWriteFile(folder + "m.mdm", text);
    if (trv::wtrv::ReadMdmHeader(ctx, ui, folder + "m.mdm") == 0) trv::wtrv::AllocItemTables(ctx);
  } else {
    if (!FileLinesStayInFolder(text)) return -1;
    fuzzWriteFile(folder + "m.mdm", fuzz_wtrv::kMdms[mode]);
    fuzzWriteFile(folder + "c.trv", text);
    InFolder in(folder);
    ctx.model.commandFileName = "c.trv";
    trv::wtrv::CommandFileHooks hooks;
    hooks.chooseMdm = [] { return std::string("m.mdm"); };
    hooks.levelTabsCreated = [] {};
    hooks.editCommandFile = [] {};
    trv::wtrv::ReadCommandFile(ctx, ui, hooks);
  }
  fuzzEmptyFolder(folder);
  return 0;
}
