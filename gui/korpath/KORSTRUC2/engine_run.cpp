// Runs of korvel87 on the model's command files: initialisation of the system files without
// iterations, and estimation with reload of the results.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korapp/launcher.h"
#include "korapp/ready_names.h"
#include "shared/filenames.h"
#include "korpath/korstruct.h"
#include "korpath/services.h"
#include "korutils/byte_stream.h"
#include "korutils/replace_ext.h"
#include "korutils/utils.h"
#include "text.h"

namespace korpath {

namespace {

namespace fs = std::filesystem;

bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The path diagram's file as it was before a run, put back when the run leaves no diagram.
std::vector<unsigned char> EarlierFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return {};
  try {
    return korutils::readFileBytes(path);
  } catch (const korutils::ByteStreamError&) {
    return {};
  }
}

// Writes `bytes` as the file; staged, so that a failed write leaves what is there.
void WriteBack(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::error_code ec;
  const std::string part = path + ".part";
  try {
    korutils::writeFileBytes(part, bytes);
  } catch (const korutils::ByteStreamError&) {
    std::remove(part.c_str());
    return;
  }
  fs::rename(part, path, ec);
  if (ec) std::remove(part.c_str());
}

// Puts the earlier diagram back where the run left none (or an empty file).
void RestoreEarlier(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::error_code ec;
  if (bytes.empty() || (fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec)) return;
  WriteBack(path, bytes);
}

void CopyOver(const std::string& from, const std::string& to) {
  std::error_code ec;  // failures leave the working file as it was
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A new empty file in the command file's folder for the engine's report; "" when none can
// be made.
std::string ScratchReport(const std::string& commandFile) {
  std::string name = FolderOf(commandFile) + "/korlogXXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) return {};
  ::close(fd);
  return buf.data();
}

}  // namespace

void CKorstruct::ReadReadyFile(const char* output) {
  std::vector<std::string> files, lines;
  korapp::readReadyNames(output, files, lines);
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(FolderOf(output)), ec);
  for (size_t g = 0; g < files.size() && g < m_groups.size(); ++g) {
    GROUPSTRUCT& grp = m_groups[g];
    std::string name = files[g];
    // a name the field cannot hold is kept relative to the command file's folder, or not at all
    if (name.size() >= sizeof grp.szDataFile && fs::path(name).is_absolute()) {
      const std::string relative = fs::path(name).lexically_relative(folder).string();
      if (!relative.empty() && relative.rfind("..", 0) != 0) name = relative;
    }
    if (name.size() >= sizeof grp.szDataFile) {
      ShowMessage("The data file " + files[g] + " has " + std::to_string(files[g].size()) +
                  " characters; a model keeps file names of at most " + std::to_string(sizeof grp.szDataFile - 1) +
                  ". Name the file relative to the command file's folder or move it to a shorter path.");
      continue;
    }
    grp.nDataKind = 0;
    CopyText(grp.szDataFile, name);
  }
  m_extraLines = std::move(lines);
}

int CKorstruct::InitFromSyntax(const char* path, int bKorvel) {
  if (path == nullptr) return 1;
  korutils::SetCurDir(path);
  m_strStem = fs::path(path).stem().string();
  const std::string report = ScratchReport(path);
  if (report.empty()) {
    ShowMessage("Unable to create a report file in the folder of " + std::string(path));
    return 1;
  }
  const int result = RunServer(path, report, 0, 0, 0, 1);
  if (result == 1 || result == 2) {
    ReadReadyFile(report.c_str());
    ReadSystemFiles(korutils::ReplaceExt(path, ".MSF").c_str(), 1, bKorvel, 1);
    m_bNoStart = 0;
    m_bPrint[8] = 0;
    ReadCommandFile(path, bKorvel);
    const int k = bKorvel ? 0 : 1;
    m_nFileTime[k] = FileTime(path);
    if (bKorvel) SetChangeFlags(0, -1, -1);
    else SetChangeFlags(-1, 0, -1);
    WritePJF(korutils::ReplaceExt(path, ".PJF").c_str(), -1);
    std::remove(report.c_str());
    return 1;
  }
  if (result == 3 || result == 4) {
    if (AskYesNo("Failed to initialize the syntax file, would you like to look at output file?"))
      OpenDocument(report);
    ReadCommandFile(path, bKorvel);
    std::remove(korutils::ReplaceExt(path, ".MSF").c_str());
    std::remove(report.c_str());
    return 0;
  }
  std::remove(report.c_str());
  return 1;
}

std::string StoppedRunMark(const std::string& reason) {
  const std::string first = reason.substr(0, reason.find('\n'));
  return "The run stopped: " + (first.empty() ? std::string("the model does not converge") : first);
}

void CKorstruct::ShowStoppedRun(const std::string& path, int kind, bool msfWritten, const std::string& reason) {
  // the diagram shows the numbers of this run's model file, when the run wrote one, and says on
  // its fit line that the run stopped; it never keeps an earlier fit line unmarked
  if (msfWritten) {
    const int32_t before[4] = {m_nNX, m_nNY, m_nNK, m_nNE};
    ReadSystemFiles(engines::findExisting(korutils::ReplaceExt(path, ".MSF")).c_str(), 1, kind == 0 ? 1 : 0, 1);
    const bool same = before[0] == m_nNX && before[1] == m_nNY && before[2] == m_nNK && before[3] == m_nNE;
    SetChangeFlags(-1, -1, same ? 1 : 2);
  } else {
    // no model file of this run: the estimated parameters show no earlier run's numbers
    const int end = std::min(ParamsInModel(), static_cast<int>(m_params.GetSize()));
    for (int i = 0; i < end; ++i) {
      PARAMSTRUCT& p = m_params[static_cast<size_t>(i)];
      if (p.nNumber != 0) p.dValue = 0.0;
      p.dTValue = p.dMI = p.dChange = p.dStdValue = 0.0;
    }
  }
  // an open diagram takes the mark and is written; a closed one has its file marked
  WriteOpenDiagram(engines::findExisting(korutils::ReplaceExt(path, ".PTH")), StoppedRunMark(reason));
}

int CKorstruct::RunEngine(const char* path, int kind) {
  if (path == nullptr || kind < 0 || kind > 2) return 0;
  const std::string output = korutils::ReplaceExt(path, ".OUT");
  const std::string msf = korutils::ReplaceExt(path, ".MSF");
  const std::string pjf = korutils::ReplaceExt(path, ".PJF");
  // the diagram of the model as the user named it (meuse.pth for meuse.YPJ)
  const std::string pth = engines::findExisting(korutils::ReplaceExt(path, ".PTH"));
  const std::vector<unsigned char> earlier = EarlierFile(pth);
  // the matrices the run saves, as they were: a run that does not converge empties them
  std::vector<std::pair<std::string, std::vector<unsigned char>>> saves;
  for (int j = 0; j < 24; ++j) {
    std::string name(m_szSaveFile[j], strnlen(m_szSaveFile[j], sizeof m_szSaveFile[j]));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (!m_bSave[j] || name.empty()) continue;
    for (char& c : name)
      if (c == '\\') c = '/';
    const std::string full = name.front() == '/' ? name : FolderOf(path) + "/" + name;
    std::vector<unsigned char> bytes = EarlierFile(full);
    if (!bytes.empty()) saves.emplace_back(full, std::move(bytes));
  }
  // the model file as it was: a run that stops may or may not write it
  std::error_code timeError;
  const auto msfBefore = fs::last_write_time(engines::findExisting(msf), timeError);
  const bool hadMsf = !timeError;
  const int result = RunServer(path, output, 0, 0, 0, 0);
  const auto msfAfter = fs::last_write_time(engines::findExisting(msf), timeError);
  const bool msfWritten = !timeError && (!hadMsf || msfAfter != msfBefore);
  if (result == 1 || result == 2) ReadReadyFile(output.c_str());

  if (result == 1) {
    OpenDocument(output);
    if (kind < 2) ReadSystemFiles(msf.c_str(), 1, kind == 0 ? 1 : 0, 1);
  } else if (result == 2) {
    OpenDocument(output);
    if (kind < 2) {
      const int32_t before[4] = {m_nNX, m_nNY, m_nNK, m_nNE};
      ReadSystemFiles(msf.c_str(), 1, kind == 0 ? 1 : 0, 1);
      const bool same = before[0] == m_nNX && before[1] == m_nNY && before[2] == m_nNK && before[3] == m_nNE;
      SetChangeFlags(-1, -1, same ? 1 : 2);
      WritePJF(pjf.c_str(), 0);
      // an open diagram takes the estimates and is written; another is opened from its file
      // (the earlier one, or an empty one that the diagram lays out from the model)
      if (WriteOpenDiagram(pth) == 0) {
        RestoreEarlier(pth, earlier);
        if (!IsFile(pth)) {
          if (std::FILE* f = std::fopen(pth.c_str(), "wb")) std::fclose(f);
        }
        OpenDocument(pth);
        // opened from its file, it takes this run's estimates and fit line and is written
        WriteOpenDiagram(pth);
      }
    } else {
      ReadSystemFiles(msf.c_str(), 1, 0, 1);
      WritePJF(pjf.c_str(), 0);
      const std::string fit = korutils::ReplaceExt(path, ".FIT");
      if (IsDocumentOpen(fit)) OpenDocument(fit);
      // the diagram that ran takes the estimates and is written, unasked
      if (WriteOpenDiagram(pth) == 0) OpenDocument(pth);
    }
  } else if (result == 3) {
    // a run that stopped before it asked for a diagram leaves the diagram as it was
    OpenDocument(output);
    ShowMessage(korapp::RunStoppedText(output), kMessageWarning);
  } else if (result == 4) {
    const std::string lastMsf = korutils::ReplaceExt(path, ".^MF");
    const std::string lastDsf = korutils::ReplaceExt(path, ".^DF");
    const int previous = korapp::isSystemFileCopy(engines::findExisting(lastMsf)) &&
                                 korapp::isSystemFileCopy(engines::findExisting(lastDsf))
                             ? 1
                             : 0;
    int showOutput = 1, loadPrevious = 0;
    const std::string reason = korapp::RunFailureReason(output);
    NonConvergence(previous, reason, showOutput, loadPrevious);
    if (showOutput) OpenDocument(output);
    if (loadPrevious && previous) {
      CopyOver(lastDsf, korutils::ReplaceExt(path, ".DSF"));
      CopyOver(lastMsf, msf);
      for (const auto& [file, bytes] : saves) WriteBack(file, bytes);
      const std::string lastPjf = korutils::ReplaceExt(path, ".^JF");
      if (IsFile(lastPjf)) CopyOver(lastPjf, pjf);
      if (kind == 0) SetChangeFlags(2, 0, 0);
      else if (kind == 1) SetChangeFlags(0, 2, 0);
      else SetChangeFlags(0, 0, 2);
      WritePJF(pjf.c_str(), 0);
      OpenDocument(kind == 2 ? pth : std::string(path));
    } else {
      RestoreEarlier(pth, earlier);  // the diagram as it was, marked below
      ShowStoppedRun(path, kind, msfWritten, reason);
    }
  }
  RestoreEarlier(pth, earlier);  // a run that wrote no diagram leaves the earlier one
  return result;
}

}  // namespace korpath
