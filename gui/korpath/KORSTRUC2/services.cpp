/*
 * Routes messages, questions, document opening, diagram writing and server runs to one installed
 * services object. Each forwarding function tests the shared pointer on its own call, so the
 * program also works with nothing installed: message and question text goes to stderr and the
 * other requests yield zero or do nothing. EngineFolder does not use the pointer.
 */
#include "korpath/services.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace korpath {

namespace {
// Not owned: nothing here deletes it, so whoever installs the object keeps it alive until it is
// replaced.
CKorpathServices* g_services = nullptr;
}

CKorpathServices* GetServices() { return g_services; }
void SetServices(CKorpathServices* services) { g_services = services; }

void ShowMessage(const std::string& text, int kind) {
  if (g_services != nullptr) {
    g_services->Message(text, kind);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

int AskYesNo(const std::string& text) {
  if (g_services != nullptr) return g_services->Ask(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  return 0;
}

void OpenDocument(const std::string& path) {
  if (g_services != nullptr) g_services->OpenDocument(path);
}

int IsDocumentOpen(const std::string& path) {
  return g_services != nullptr ? g_services->IsDocumentOpen(path) : 0;
}

int WriteOpenDiagram(const std::string& path, const std::string& failedRun) {
  return g_services != nullptr ? g_services->WriteDiagram(path, failedRun) : 0;
}

int RunServer(const std::string& input, const std::string& output, unsigned kind, int bNoSys, int bEmpty,
              int bNoIter) {
  return g_services != nullptr ? g_services->RunServer(input, output, kind, bNoSys, bEmpty, bNoIter) : 0;
}

// Both results are set before the call, so they are defined even with no services installed.
void NonConvergence(int previousAvailable, const std::string& reason, int& showOutput, int& loadPrevious) {
  showOutput = 1;
  loadPrevious = 0;
  if (g_services != nullptr) g_services->NonConvergence(previousAvailable, reason, showOutput, loadPrevious);
}

std::string EngineFolder() {
  std::string dir;
  if (const char* env = std::getenv("KORWIN32_ENGINE_DIR"); env != nullptr && env[0] != '\0') {
    dir = env;
  } else {
    char buf[4096];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      dir.assign(buf, static_cast<size_t>(n));
      dir.erase(dir.find_last_of('/') + 1);
    }
  }
  // An empty folder stays empty; a slash here would turn it into the root directory.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace korpath
