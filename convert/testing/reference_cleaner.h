// The line-break cleaner written again the plainest way, one byte at a time
// over the whole export: the measure that the block filter and the run are
// held to. For tests and fuzzers only.

#ifndef CARDWHARF_CONVERT_TESTING_REFERENCE_CLEANER_H_
#define CARDWHARF_CONVERT_TESTING_REFERENCE_CLEANER_H_

#include <cstdint>
#include <string>

namespace cardwharf::testing {

struct ReferenceCleaning {
  std::string text;  // the intermediate file
  // The line on which the quoted value that the export leaves open begins;
  // 0 when the export closes every quoted value.
  std::uint64_t unclosedFromLine = 0;
};

inline ReferenceCleaning referenceCleaning(const std::string& in) {
  enum class State { fieldStart, plain, quoted, quoteInQuoted };
  State state = State::fieldStart;
  ReferenceCleaning result;
  std::uint64_t line = 1;
  std::uint64_t openedOn = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;  // one line end
      ++line;
      if (state == State::quoted) {
        result.text += '\n';
      } else {
        result.text += "\r\n";
        state = State::fieldStart;
      }
      continue;
    }
    result.text += c;
    switch (state) {
      case State::fieldStart:
        if (c == '"') {
          state = State::quoted;
          openedOn = line;
        } else if (c != ',') {
          state = State::plain;
        }
        break;
      case State::plain:
        if (c == ',') state = State::fieldStart;
        break;
      case State::quoted:
        if (c == '"') state = State::quoteInQuoted;
        break;
      case State::quoteInQuoted:
        if (c == '"') {
          state = State::quoted;
        } else {
          state = c == ',' ? State::fieldStart : State::plain;
        }
        break;
    }
  }
  if (state == State::quoted) result.unclosedFromLine = openedOn;
  return result;
}

// The intermediate file that `in` gives.
inline std::string referenceClean(const std::string& in) {
  return referenceCleaning(in).text;
}

}  // namespace cardwharf::testing

#endif  // CARDWHARF_CONVERT_TESTING_REFERENCE_CLEANER_H_
