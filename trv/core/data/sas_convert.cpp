// `convert_sas_dataset`: a SAS data set made into a transport file by the SAS system.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/engine.h"
#include "base/files.h"
#include "data/package_readers.h"
#include "shared/interrupt_cleanup.h"

extern char** environ;

namespace trv {

namespace {

// Runs "sas xyzzy.sas" from an argument vector; true when it ran to its end.
bool run_sas_job() {
  char program[] = "sas";
  char job[] = "xyzzy.sas";
  char* argv[] = {program, job, nullptr};
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  engines::defaultSignalsForChild(attributes);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

int convert_sas_dataset(Engine& e, const std::string& name) {
  const std::size_t at = name.find(".ssp");
  if (at == std::string::npos) return 0;
  // the names go into a SAS program: texts that could end its statements are refused
  if (name.find_first_of("'\";\r\n") != std::string::npos) return 0;
  std::string dataset_file = name;
  dataset_file.replace(at, 4, ".ssd");
  if (!file_exists(dataset_file)) return 0;
  con_printf(e, "I don't see %s, but I do see %s.\n", name.c_str(), dataset_file.c_str());
  if (ask_yes_no(e, "Would you like me to convert it to a transport file?") != 1) return 0;
  con_printf(e, "Give me a moment to run the SAS job...\n");
  std::string member = dataset_file.substr(0, at);
  const std::size_t slash = member.find_last_of('/');
  if (slash != std::string::npos) member.erase(0, slash + 1);
  std::FILE* job = std::fopen("xyzzy.sas", "w");
  if (job == nullptr) return 0;
  std::fprintf(job, "libname tranfile sasv5xpt '%s%s';\nlibname fileout \".\";\n", name[0] == '/' ? "" : "./",
               name.c_str());
  std::fprintf(job, "proc copy in=fileout out=tranfile;\nselect %s;\nrun;\n", member.c_str());
  const bool written = std::fclose(job) == 0;
  const bool ran = written && run_sas_job();
  std::remove("xyzzy.sas");
  if (!ran || !file_exists(name)) return 0;
  con_printf(e, "Please keep %s around if you want to do a non-linear run.\n", name.c_str());
  std::remove("xyzzy.log");
  return 1;
}

}  // namespace trv
