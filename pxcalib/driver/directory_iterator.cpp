/*
 * Lists a folder with POSIX opendir/readdir and filters the names through a wildcard matcher that
 * folds ASCII case. The constructor joins folder and pattern, splits the result at the last '/',
 * opens that folder and reads ahead to the first match. The first Next then returns that match
 * without reading again. Later calls read on, and "." and ".." are skipped in both places.
 */
#include "pxcalib/driver/directory_iterator.h"

#include <dirent.h>

#include "corvanlib/platform/paths.h"

namespace corvan {
namespace {

// Only ASCII letters are folded; every other byte is compared as it is.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A UTF-8 continuation byte has the bit pattern 10xxxxxx.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// '*' any run, '?' one character (one whole UTF-8 sequence), ASCII letters in either case.
// On a mismatch the last '*' takes one more character and matching resumes after it.
bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      ++n;
      while (n < name.size() && IsContinuationByte(name[n])) ++n;
    } else if (p < pattern.size() && FoldCase(pattern[p]) == FoldCase(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsDotEntry(const char* name) {
  // name[2] is read only when name[1] is '.', so reads stop at the terminator.
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

struct DirectoryIterator::FindHandle {
  DIR* folder = nullptr;
  std::string pattern;  // the last component of the search: no folder part

  ~FindHandle() {
    if (folder != nullptr) closedir(folder);
  }

  // The next entry that matches, or null when the listing has ended.
  const char* NextMatch() {
    while (const dirent* entry = readdir(folder)) {
      // d_name lives in the DIR's buffer until the next readdir or closedir, which is why callers
      // copy it into currentName.
      if (MatchesWildcard(pattern, entry->d_name)) return entry->d_name;
    }
    return nullptr;
  }
};

DirectoryIterator::DirectoryIterator(const char* folder, const std::string& pattern) {
  if (folder == nullptr) return;
  const std::string search = Path_Join(folder, pattern);
  const size_t slash = search.rfind('/');
  // The folder part keeps its trailing '/'; a search with no '/' lists the working folder.
  const std::string path = slash == std::string::npos ? "." : search.substr(0, slash + 1);

  auto handle = std::make_unique<FindHandle>();
  handle->pattern = slash == std::string::npos ? search : search.substr(slash + 1);
  handle->folder = opendir(path.c_str());
  // If the folder cannot be opened, findHandle stays null and `finished` stays true, so Next
  // returns false without touching the handle.
  if (handle->folder == nullptr) return;
  findHandle = std::move(handle);

  const char* name = findHandle->NextMatch();
  // With no match at all, the listing is empty but the folder stays open until destruction.
  if (name == nullptr) return;
  finished = false;
  currentName = name;
  // A dot entry found first is not handed out; the first Next reads past it.
  firstPending = !IsDotEntry(name);
}

DirectoryIterator::~DirectoryIterator() = default;

bool DirectoryIterator::Next() {
  if (finished) return false;
  if (firstPending) {
    firstPending = false;
    return true;
  }
  for (;;) {
    const char* name = findHandle->NextMatch();
    if (name == nullptr) {
      finished = true;
      return false;
    }
    currentName = name;
    if (!IsDotEntry(name)) return true;
  }
}

std::string DirectoryIterator::GetName() const { return currentName; }

}  // namespace corvan
