#ifndef ZEL_OS_INDEP_CONFIG_INTERPRETER_H
#define ZEL_OS_INDEP_CONFIG_INTERPRETER_H

#include <cctype>
#include <string>

// Common ground of the two readers of the constants file (register map and
// error texts): how a load is asked for and the text helpers both use.
class Interpreter {
 public:
  // LOAD_NOW loads the given file even when it is the one loaded and reports
  // the result; LOAD_IF_NEEDED only makes sure something is loaded.
  enum LoadOption { LOAD_NOW = 0, LOAD_IF_NEEDED = 1 };

  virtual ~Interpreter() = default;

  static std::string ToUpperCase(const std::string& text) {
    std::string upper(text);
    for (char& c : upper) {
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return upper;
  }

  // Blanks first, then the quotes and newlines a hand-edited file leaves around a name.
  static std::string TrimWhitespace(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) {
      ++begin;
    }
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) {
      --end;
    }
    auto isQuote = [](char c) { return c == '\'' || c == '"' || c == '\n'; };
    while (begin < end && isQuote(text[begin])) {
      ++begin;
    }
    while (end > begin && isQuote(text[end - 1])) {
      --end;
    }
    return text.substr(begin, end - begin);
  }
};

#endif
