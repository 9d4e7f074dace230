#pragma once

#include <string>
#include <vector>

namespace corvan {

// Cuts a prompt line into words. A blank ends a word and belongs to none; a double quote
// opens a stretch, up to the next double quote or the end of the line, whose blanks do not end
// the word; every double quote is then dropped from its word. So two blanks in a row make an
// empty word, a trailing blank an empty last word, and an empty line one empty word; a quoted
// file name with a blank in it is one word.
std::vector<std::string> TokenizeCommandLine(const std::string& line);

}  // namespace corvan
