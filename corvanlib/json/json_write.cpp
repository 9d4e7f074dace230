/*
 * Turns a Json::Value into text in two forms: a styled, indented layout and a one-line compact
 * form. Both share Quoted, which escapes only quotes, backslashes and control bytes, and
 * ScalarText, which covers null, booleans, strings and numbers. StyledLayout builds the styled
 * text in one member string and tracks the current indentation. It decides each array's layout by
 * first writing the elements into a side list while a collecting flag is set, then reusing those
 * texts. WriteCompact recurses over the tree, appending to the caller's string.
 */
#include "corvanlib/json/json_write.h"

#include <vector>

#include "corvanlib/json/json_number.h"

namespace corvan {
namespace {

// With a margin of 160, an array of 54 or more elements always breaks, since 54 * 3 = 162.
constexpr unsigned kIndentSize = 3;
constexpr unsigned kRightMargin = 160;

std::string Quoted(const char* begin, const char* end) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (const char* c = begin; c != end; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\b': text += "\\b"; break;
      case '\f': text += "\\f"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      default:
        if (byte < 0x20) {
          text += "\\u00";
          text += kHex[byte >> 4];
          text += kHex[byte & 0xF];
        } else {
          text += static_cast<char>(byte);  // UTF-8 bytes pass unchanged
        }
    }
  }
  text += '"';
  return text;
}

std::string Quoted(const std::string& text) {
  return Quoted(text.data(), text.data() + text.size());
}

// The text of a value that is neither an array nor an object.
std::string ScalarText(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // getString gives the byte range, so strings with embedded zero bytes are written whole; a
      // failed getString yields an empty text.
      return value.getString(&begin, &end) ? Quoted(begin, end) : std::string();
    }
    // Every remaining type is a number, signed, unsigned or real.
    default: return FormatJsonNumber(value);
  }
}

bool HasComment(const Json::Value& value) {
  return value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
         value.hasComment(Json::commentAfter);
}

// The layout rules of jsoncpp's StyledWriter, with our number and text forms.
class StyledLayout {
 public:
  StyledLayout(unsigned indent_size, unsigned right_margin)
      : indent_size_(indent_size), right_margin_(right_margin) {}

  // One StyledLayout writes one document, since document_ is moved out as the result.
  std::string Write(const Json::Value& root) {
    WriteCommentBefore(root);
    WriteValue(root);
    WriteCommentAfter(root);
    document_ += '\n';
    return std::move(document_);
  }

 private:
  void WriteValue(const Json::Value& value) {
    if (value.isArray()) {
      WriteArray(value);
    } else if (value.isObject()) {
      WriteObject(value);
    } else {
      Push(ScalarText(value));
    }
  }

  void WriteObject(const Json::Value& value) {
    const Json::Value::Members names = value.getMemberNames();  // sorted by bytes
    if (names.empty()) {
      Push("{}");
      return;
    }
    // An object with members always spans lines, one member per line.
    WriteWithIndent("{");
    Indent();
    for (size_t i = 0; i < names.size(); ++i) {
      const Json::Value& child = value[names[i]];
      WriteCommentBefore(child);
      WriteWithIndent(Quoted(names[i]));
      document_ += " : ";
      WriteValue(child);
      // The comma goes before the after-comments so that a same-line comment follows it, as in "a"
      // : 1, // one.
      if (i + 1 < names.size()) document_ += ',';
      WriteCommentAfter(child);
    }
    Unindent();
    WriteWithIndent("}");
  }

  void WriteArray(const Json::Value& value) {
    const Json::ArrayIndex size = value.size();
    if (size == 0) {
      Push("[]");
      return;
    }
    if (IsMultiLine(value)) {
      // The texts exist only when IsMultiLine collected them, that is, when the break came from a
      // comment or from the line length. A break decided by the element count or by a nested
      // non-empty container leaves child_texts_ empty.
      const bool written_ahead = !child_texts_.empty();
      std::vector<std::string> texts;
      // Swapping the collected texts out leaves child_texts_ empty for any array written inside
      // the elements.
      texts.swap(child_texts_);
      WriteWithIndent("[");
      Indent();
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        const Json::Value& child = value[i];
        WriteCommentBefore(child);
        if (written_ahead) {
          WriteWithIndent(texts[i]);
        } else {
          // Nested values are written in place, starting at the current indentation.
          WriteIndent();
          WriteValue(child);
        }
        if (i + 1 < size) document_ += ',';
        WriteCommentAfter(child);
      }
      Unindent();
      WriteWithIndent("]");
    } else {
      document_ += "[ ";
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i > 0) document_ += ", ";
        // Single-line arrays reuse the texts collected by IsMultiLine, so each element is
        // formatted only once.
        document_ += child_texts_[i];
      }
      document_ += " ]";
      child_texts_.clear();
    }
  }

  // Decides the array's layout. When its elements are all scalars or empty containers, their
  // texts are made here (into child_texts_) to measure the line, and reused for the output.
  bool IsMultiLine(const Json::Value& value) {
    const Json::ArrayIndex size = value.size();
    // The count check comes first: each element needs at least three columns, one character plus
    // ", ". At margin 160 this breaks arrays of 54 or more elements.
    bool multi_line = size * 3 >= right_margin_;
    child_texts_.clear();
    for (Json::ArrayIndex i = 0; i < size && !multi_line; ++i) {
      const Json::Value& child = value[i];
      // A non-empty nested container forces multiple lines; empty ones print as [] or {} and may
      // stay on the line.
      multi_line = (child.isArray() || child.isObject()) && !child.empty();
    }
    if (!multi_line) {
      child_texts_.reserve(size);
      collecting_ = true;
      // WriteArray returns early for size 0, so size - 1 does not wrap. For [1, 2] this gives 4 +
      // 2 + 1 + 1 = 8, the length of "[ 1, 2 ]".
      size_t line_length = 4 + (size - 1) * 2;  // "[ " + ", " between + " ]"
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (HasComment(value[i])) multi_line = true;
        // While collecting_ is set, Push puts each element's text into child_texts_ instead of the
        // document.
        WriteValue(value[i]);
        line_length += child_texts_[i].size();
      }
      collecting_ = false;
      // The line must stay strictly under the margin: 53 zeros give 4 + 104 + 53 = 161 and break,
      // while 52 zeros give 158 and fit.
      multi_line = multi_line || line_length >= right_margin_;
    }
    return multi_line;
  }

  void Push(const std::string& text) {
    if (collecting_) {
      child_texts_.push_back(text);
    } else {
      document_ += text;
    }
  }

  // A new line is begun only when the document is non-empty and does not already end in a line
  // end; at the very start only the indentation is added.
  void WriteIndent() {
    if (!document_.empty()) {
      const char last = document_.back();
      if (last == ' ') return;  // already placed, after "name" :
      if (last != '\n') document_ += '\n';
    }
    document_ += indent_;
  }

  void WriteWithIndent(const std::string& text) {
    WriteIndent();
    document_ += text;
  }

  void Indent() { indent_.append(indent_size_, ' '); }
  // Each call undoes one earlier Indent, so Indent and Unindent must pair.
  void Unindent() { indent_.resize(indent_.size() - indent_size_); }

  void WriteCommentBefore(const Json::Value& value) {
    if (!value.hasComment(Json::commentBefore)) return;
    document_ += '\n';
    WriteIndent();
    const std::string comment = value.getComment(Json::commentBefore);
    for (size_t i = 0; i < comment.size(); ++i) {
      document_ += comment[i];
      // A following line that starts a new comment with '/' is re-indented to the value's level;
      // other continuation lines are copied as they are.
      if (comment[i] == '\n' && i + 1 < comment.size() && comment[i + 1] == '/') WriteIndent();
    }
    document_ += '\n';  // the reader strips the comment's last line end
  }

  void WriteCommentAfter(const Json::Value& value) {
    if (value.hasComment(Json::commentAfterOnSameLine)) {
      // A same-line comment follows the value, after any comma, separated by one blank.
      document_ += " " + value.getComment(Json::commentAfterOnSameLine);
    }
    if (value.hasComment(Json::commentAfter)) {
      document_ += '\n';
      document_ += value.getComment(Json::commentAfter);
      document_ += '\n';
    }
  }

  const unsigned indent_size_;
  const unsigned right_margin_;
  std::string document_;
  std::string indent_;
  // Element texts that IsMultiLine collected for the array being laid out; empty otherwise.
  std::vector<std::string> child_texts_;
  // True only inside IsMultiLine's collection loop, where it routes Push output into child_texts_.
  bool collecting_ = false;
};

// Members come in getMemberNames order, and no blanks or line ends are added between tokens.
void WriteCompact(const Json::Value& value, std::string* text) {
  if (value.isArray()) {
    *text += '[';
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (i > 0) *text += ',';
      WriteCompact(value[i], text);
    }
    *text += ']';
  } else if (value.isObject()) {
    *text += '{';
    const Json::Value::Members names = value.getMemberNames();
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) *text += ',';
      *text += Quoted(names[i]);
      *text += ':';
      WriteCompact(value[names[i]], text);
    }
    *text += '}';
  } else {
    *text += ScalarText(value);
  }
}

}  // namespace

std::string WriteJsonStyled(const Json::Value& root) {
  return StyledLayout(kIndentSize, kRightMargin).Write(root);
}

std::string WriteJsonCompact(const Json::Value& root) {
  std::string text;
  WriteCompact(root, &text);
  // The compact-form tests expect this trailing newline, matching FastWriter.
  text += '\n';
  return text;
}

namespace internal {
std::string WriteJsonStyledWithLayout(const Json::Value& root, unsigned indent_size,
                                      unsigned right_margin) {
  return StyledLayout(indent_size, right_margin).Write(root);
}
}  // namespace internal

}  // namespace corvan
