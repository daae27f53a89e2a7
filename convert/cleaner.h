// The byte filter of the line-break cleaner.
//
// The export may hold quoted values that span several lines. The filter
// puts every record on one line of its own: a record end (a CR LF pair, a
// lone CR or a lone LF outside a quoted value) is written as CR LF, and a
// line break inside a quoted value (a CR LF pair, a lone CR or a lone LF) as
// one bare LF, which the line reader keeps inside its line. Every other byte
// passes unchanged.
//
// Where a value begins follows the common CSV rule (as Python's csv module
// reads with its default dialect), the same rule as the row reader's: a
// double quote opens a quoted value only as the first byte of a field, at
// the start of a record or right after a comma outside quotes; inside it, a
// doubled quote is one literal quote; after the closing quote the rest of
// the field is plain text; in plain text a double quote is an ordinary byte.
//
// The state carries over from one block to the next, so the export can be
// fed in blocks of any size with the same result as one byte at a time. The
// filter also counts the export's lines (a CR LF pair, a lone CR or a lone LF
// ends one, inside quotes or not), so that an export that ends inside a
// quoted value can say where that value began. One filter serves one copy,
// on one thread.

#ifndef CARDWHARF_CONVERT_CLEANER_H_
#define CARDWHARF_CONVERT_CLEANER_H_

#include <cstddef>
#include <cstdint>

namespace cardwharf {

class LineBreakFilter {
 public:
  // Where the byte last read stands.
  enum class State : unsigned char {
    fieldStart,    // at the start of a record or right after a comma
    plain,         // in a field that did not begin with a quote
    quoted,        // inside a quoted value
    quoteInQuoted  // just after a quote inside a quoted value: its end, or half of a pair
  };

  // The room `filter` needs at `out` for `size` bytes of input: a lone line
  // break outside quotes becomes two bytes.
  static constexpr std::size_t outputRoom(std::size_t size) { return 2 * size; }

  // Filters the `size` bytes at `in` into `out`, which must have room for
  // outputRoom(size) bytes and must not overlap `in`. Gives the number of
  // bytes written to `out`.
  [[nodiscard]] std::size_t filter(const char* in, std::size_t size, char* out);

  // True while the bytes seen so far leave a quoted value open.
  [[nodiscard]] bool insideQuotedValue() const { return progress_.state == State::quoted; }

  // The line (counted from 1) on which the quoted value last opened began;
  // 0 when no quoted value has opened yet.
  [[nodiscard]] std::uint64_t openingLine() const;

 private:
  // Where the copy stands. Kept in a local while a block is filtered, so that
  // the compiler may hold it in registers across the stores of bytes.
  struct Progress {
    State state = State::fieldStart;
    bool afterReturn = false;  // the last byte was a CR: a LF next belongs to it
    std::uint64_t line = 1;
    // The last opening quote stood on line openingLine, or, when a step of
    // many bytes found it, at the last bit of openingBegins in that step,
    // after the line ends that openingLineEnds marks before it there.
    std::uint64_t openingLine = 0;
    std::uint64_t openingBegins = 0;
    std::uint64_t openingLineEnds = 0;
  };

  static std::size_t filterBytes(Progress& at, const unsigned char* in, std::size_t size,
                                 unsigned char* out);
  template <int kVectors>
  static std::size_t copyStep(Progress& at, const unsigned char* in, unsigned char* out);
  template <typename StepType>
  static void advance(Progress& at, const StepType& step);

  Progress progress_;
};

}  // namespace cardwharf

#endif  // CARDWHARF_CONVERT_CLEANER_H_
