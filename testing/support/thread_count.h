#pragma once

// Counts this process's threads by name, for tests of code that starts and stops its own.

#include <dirent.h>

#include <fstream>
#include <string>

namespace corvan {

// Threads of this process named `name`; -1 when the task list cannot be read.
inline int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* task = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace corvan
