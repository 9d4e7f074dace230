#pragma once

#include <memory>
#include <string>

namespace corvan {

// One listing of the entries of a folder whose names match a wildcard pattern: '*' stands for
// any run of characters, '?' for one character, and letters match in either case. Folders are
// listed like files; "." and ".." never are. The order is the file system's.
//
//   DirectoryIterator files(folder, "multicapture_observations_*.json");
//   while (files.Next()) Use(files.GetName());
//
// The listing stays open from construction to destruction. A folder that cannot be listed
// gives an empty listing. One thread at a time.
class DirectoryIterator {
 public:
  // A null folder gives an empty listing. The pattern may start with folders of its own
  // ("sub/*.json"); they are joined to the folder and take no wildcards.
  DirectoryIterator(const char* folder, const std::string& pattern);
  ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  // Moves to the next matching entry; false when there is none left (and on every later call).
  bool Next();
  // The current entry's file name, without its folder.
  std::string GetName() const;

 private:
  struct FindHandle;  // the open folder and the name pattern

  bool finished = true;
  bool firstPending = false;  // the entry found by the constructor is not handed out yet
  std::unique_ptr<FindHandle> findHandle;
  std::string currentName;
};

}  // namespace corvan
