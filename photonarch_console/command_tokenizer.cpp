/*
 * Splits a prompt line into words by scanning for the next blank or double quote; a quote moves
 * the scan past its closing quote, or to the end of the line when none follows, and each word, cut
 * up to the blank found, loses its quotes.
 */
#include "photonarch_console/command_tokenizer.h"

#include <algorithm>

namespace corvan {
namespace {

std::string WithoutQuotes(std::string word) {
  word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
  return word;
}

}  // namespace

std::vector<std::string> TokenizeCommandLine(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  size_t at = 0;
  for (;;) {
    at = line.find_first_of(" \"", at);
    if (at != std::string::npos && line[at] == '"') {
      const size_t close = line.find('"', at + 1);
      at = close == std::string::npos ? std::string::npos : close + 1;
      if (at != std::string::npos) continue;
    }
    if (at == std::string::npos) {
      words.push_back(WithoutQuotes(line.substr(start)));
      return words;
    }
    words.push_back(WithoutQuotes(line.substr(start, at - start)));
    // Steps over the blank itself, so a second blank right after it yields an empty word.
    start = ++at;
  }
}

}  // namespace corvan
