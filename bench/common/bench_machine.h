#pragma once
// What the benchmarks that write files share: core lists as taskset takes them, moving the whole
// process onto cores, and a fresh file system of its own for each run.
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/nginx_server.h"

namespace tess_bench {

// A core list as taskset takes it ("0,1", "0-3,6").
inline cpu_set_t CoreList(const std::string& text) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (std::size_t p = 0; p < text.size();) {
    std::size_t end = text.find(',', p);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(p, end - p);
    std::size_t dash = part.find('-');
    int first = std::atoi(part.c_str());
    int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    for (int c = first; c <= last && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
    p = end + 1;
  }
  return set;
}

// Every thread of the process onto `cores`; the threads and programs started later inherit it.
inline void RunOn(const cpu_set_t& cores) {
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof cores, &cores);
}

// An empty `folder` on a new ext4 file system of its own (an image on a loop device, its
// tables written at once so that no background setup runs meanwhile), where this process may
// make one (root, mkfs.ext4), after what the last run left unwritten was written out. On a file
// system that runs share, each run's files land among the inodes the runs before freed, which
// the file system scans past at every file it creates, and a run that leaves its files to be
// written later has the next run's syncs write them: costs of the benchmark, of neither program.
inline void FreshDisk(const std::filesystem::path& folder) {
  const std::string dir = folder.string(), image = dir + ".img";
  tess_test::RunCommand({"sh", "-c", "mountpoint -q '" + dir + "' && umount '" + dir + "'; rm -rf '" + dir +
                                         "'; mkdir -p '" + dir + "'"});
  if (geteuid() == 0)
    tess_test::RunCommand({"sh", "-c", "truncate -s 1G '" + image + "' && mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 '" + image +
                                           "' && mount -o loop '" + image + "' '" + dir + "'"});
  sync();
}

inline void ReleaseDisk(const std::filesystem::path& folder) {
  const std::string dir = folder.string();
  tess_test::RunCommand({"sh", "-c", "mountpoint -q '" + dir + "' && umount '" + dir + "'; rm -rf '" + dir +
                                         "' '" + dir + ".img'"});
}

}  // namespace tess_bench
