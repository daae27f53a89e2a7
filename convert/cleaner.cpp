#include "convert/cleaner.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cardwharf {
namespace {

constexpr unsigned char kQuote = 34;
constexpr unsigned char kComma = 44;
constexpr unsigned char kReturn = 13;
constexpr unsigned char kLineFeed = 10;

using State = LineBreakFilter::State;

// The next state after a byte that is not a line break.
State next(State state, unsigned char c) {
  switch (state) {
    case State::fieldStart:
      if (c == kQuote) return State::quoted;
      return c == kComma ? State::fieldStart : State::plain;
    case State::plain:
      return c == kComma ? State::fieldStart : State::plain;
    case State::quoted:
      return c == kQuote ? State::quoteInQuoted : State::quoted;
    case State::quoteInQuoted:
      if (c == kQuote) return State::quoted;  // a doubled quote: one literal quote
      return c == kComma ? State::fieldStart : State::plain;
  }
  return state;
}

}  // namespace

std::uint64_t LineBreakFilter::openingLine() const {
  const Progress& at = progress_;
  if (at.openingBegins == 0) return at.openingLine;
  int last = 63 - std::countl_zero(at.openingBegins);
  std::uint64_t before = at.openingLineEnds & ((std::uint64_t{1} << last) - 1);
  return at.openingLine + static_cast<std::uint64_t>(std::popcount(before));
}

// One byte at a time: the machine itself.
std::size_t LineBreakFilter::filterBytes(Progress& at, const unsigned char* in, std::size_t size,
                                         unsigned char* out) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char c = in[i];
    if (at.afterReturn) {
      at.afterReturn = false;
      if (c == kLineFeed) continue;  // the second half of a CR LF pair
    }
    if (c == kReturn || c == kLineFeed) {
      at.afterReturn = c == kReturn;
      ++at.line;
      if (at.state == State::quoted) {
        out[written++] = kLineFeed;
      } else {
        out[written++] = kReturn;
        out[written++] = kLineFeed;
        at.state = State::fieldStart;
      }
      continue;
    }
    out[written++] = c;
    State after = next(at.state, c);
    if (after == State::quoted && at.state == State::fieldStart) {
      at.openingLine = at.line;
      at.openingBegins = 0;
      at.openingLineEnds = 0;
    }
    at.state = after;
  }
  return written;
}

#if defined(__SSE2__)
namespace {

// One bit for each of the sixteen bytes of a comparison's result.
[[gnu::always_inline]] inline std::uint64_t bitsOf(__m128i compared) {
  return static_cast<unsigned>(_mm_movemask_epi8(compared));
}

// What a step of 16 * kVectors bytes holds, one bit a byte.
template <int kVectors>
struct Step {
  static constexpr int kBytes = 16 * kVectors;
  static constexpr std::uint64_t kAll =
      kBytes == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kBytes) - 1;
  static constexpr std::uint64_t kLast = std::uint64_t{1} << (kBytes - 1);

  __m128i vectors[kVectors];
  std::uint64_t quotes = 0;
  std::uint64_t separators = 0;  // after which a field starts: comma, quote, line break
  std::uint64_t returns = 0;
  std::uint64_t feeds = 0;
  // An odd number of quotes up to and including the byte, flipped when the
  // step starts inside a quoted value: inside quotes by the plain reading.
  std::uint64_t inside = 0;
  // The quotes that the plain reading takes for opening ones.
  std::uint64_t opening = 0;
};

// Loads the bytes at `in` and finds what each of them is, the step starting
// in `state`. CR and LF are told apart only where there are line breaks.
template <int kVectors>
[[gnu::always_inline]] inline void classify(const unsigned char* in, State state,
                                            Step<kVectors>& s) {
  const __m128i quote = _mm_set1_epi8(static_cast<char>(kQuote));
  const __m128i comma = _mm_set1_epi8(static_cast<char>(kComma));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kReturn));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
  std::uint64_t breaks = 0;
#pragma GCC unroll 4
  for (int k = 0; k < kVectors; ++k) {
    s.vectors[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    __m128i isQuote = _mm_cmpeq_epi8(s.vectors[k], quote);
    __m128i isBreak =
        _mm_or_si128(_mm_cmpeq_epi8(s.vectors[k], cr), _mm_cmpeq_epi8(s.vectors[k], lf));
    __m128i isSeparator =
        _mm_or_si128(_mm_or_si128(isQuote, isBreak), _mm_cmpeq_epi8(s.vectors[k], comma));
    s.quotes |= bitsOf(isQuote) << (16 * k);
    breaks |= bitsOf(isBreak) << (16 * k);
    s.separators |= bitsOf(isSeparator) << (16 * k);
  }
  if (breaks != 0) {
#pragma GCC unroll 4
    for (int k = 0; k < kVectors; ++k) {
      s.returns |= bitsOf(_mm_cmpeq_epi8(s.vectors[k], cr)) << (16 * k);
    }
  }
  s.feeds = breaks & ~s.returns;
  std::uint64_t inside = s.quotes;
#pragma GCC unroll 6
  for (int shift = 1; shift < Step<kVectors>::kBytes; shift *= 2) inside ^= inside << shift;
  inside ^= 0 - static_cast<std::uint64_t>(state == State::quoted);
  s.inside = inside & Step<kVectors>::kAll;
  s.opening = s.quotes & s.inside;  // a quote that leaves the plain reading inside
}

// True when the plain reading is the true one for the step, and every line
// break outside quotes is a CR LF record end (or a CR as the last byte): it
// is so as long as every quote the plain reading takes for an opening one
// stands at the start of a field, after a comma, a quote (the one that
// closed a value: the pair is a literal quote) or a record end, or first
// when the step starts where a field may begin.
template <int kVectors>
[[gnu::always_inline]] inline bool isSimple(const Step<kVectors>& s, State state) {
  std::uint64_t fieldMayStart = state == State::fieldStart || state == State::quoteInQuoted;
  std::uint64_t mayOpen = (s.separators << 1) | fieldMayStart;
  std::uint64_t outsideReturns = s.returns & ~s.inside;
  std::uint64_t outsideFeeds = s.feeds & ~s.inside;
  return (s.opening & ~mayOpen) == 0 &&
         outsideFeeds == ((outsideReturns << 1) & Step<kVectors>::kAll);
}

// Writes the step's bytes to `out` as they are, then mends the few that
// change: the LF of a record end whose CR is the last byte (the LF that may
// follow in the next step is skipped as part of it), and inside quotes the
// CR of each CR LF pair taken out and a lone CR made a LF. Gives the number
// of bytes written.
template <int kVectors>
[[gnu::always_inline]] inline std::size_t copyAndMend(const Step<kVectors>& s, unsigned char* out) {
#pragma GCC unroll 4
  for (int k = 0; k < kVectors; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), s.vectors[k]);
  }
  std::size_t written = Step<kVectors>::kBytes;
  if (s.returns & ~s.inside & Step<kVectors>::kLast) out[written++] = kLineFeed;
  std::uint64_t insideReturns = s.returns & s.inside;
  if (insideReturns == 0) return written;
  std::uint64_t pairs = insideReturns & (s.feeds >> 1);  // each followed by its LF
  for (std::uint64_t lone = insideReturns & ~pairs; lone != 0; lone &= lone - 1) {
    out[std::countr_zero(lone)] = kLineFeed;
  }
  for (std::uint64_t drop = pairs; drop != 0;) {
    int place = 63 - std::countl_zero(drop);  // from the last, so earlier places hold
    drop &= ~(std::uint64_t{1} << place);
    std::memmove(out + place, out + place + 1, written - static_cast<std::size_t>(place) - 1);
    --written;
  }
  return written;
}

}  // namespace

// Keeps where the copy stands after a step: the last opening quote (without
// a branch: its line is worked out only when asked for), the line, and the
// state, which follows from the step's last byte.
template <typename StepType>
[[gnu::always_inline]] inline void LineBreakFilter::advance(Progress& at, const StepType& s) {
  // Of the opening quotes, those right after a quote are the second halves
  // of doubled quotes; the others begin a value.
  std::uint64_t begins =
      s.opening & ~((s.quotes << 1) | (at.state == State::quoteInQuoted ? 1 : 0));
  std::uint64_t lineEnds = s.returns | (s.feeds & ~(s.returns << 1));
  std::uint64_t found = 0 - static_cast<std::uint64_t>(begins != 0);
  at.openingLine = (at.line & found) | (at.openingLine & ~found);
  at.openingBegins = (begins & found) | (at.openingBegins & ~found);
  at.openingLineEnds = (lineEnds & found) | (at.openingLineEnds & ~found);
  for (std::uint64_t ends = lineEnds; ends != 0; ends &= ends - 1) ++at.line;
  static constexpr State kAfterLast[8] = {
      State::plain,      State::quoted, State::quoteInQuoted, State::quoted,
      State::fieldStart, State::quoted, State::quoteInQuoted, State::quoted};
  constexpr std::uint64_t kLast = StepType::kLast;
  unsigned index = ((s.inside & kLast) ? 1u : 0u) | ((s.quotes & kLast) ? 2u : 0u) |
                   (((s.separators & ~s.quotes) & kLast) ? 4u : 0u);
  at.state = kAfterLast[index];
  at.afterReturn = (s.returns & kLast) != 0;
}

// Filters 16 * kVectors bytes in one step where that is simple (isSimple),
// and gives the number of bytes written; gives 0, having done nothing, for
// any other bytes.
template <int kVectors>
[[gnu::always_inline]] inline std::size_t LineBreakFilter::copyStep(Progress& at,
                                                                    const unsigned char* in,
                                                                    unsigned char* out) {
  Step<kVectors> s;
  classify(in, at.state, s);
  if (!isSimple(s, at.state)) return 0;
  std::size_t written = copyAndMend(s, out);
  advance(at, s);
  return written;
}
#endif

std::size_t LineBreakFilter::filter(const char* input, std::size_t size, char* output) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input);
  unsigned char* out = reinterpret_cast<unsigned char*>(output);
  Progress at = progress_;
  std::size_t read = 0;
  std::size_t written = 0;
#if defined(__SSE2__)
  // Sixteen-byte vectors, four at a step where the bytes allow, else one
  // (near the end, or where the four hold something a step cannot just
  // copy); whatever a step of one cannot copy, and the byte after a CR, goes
  // through the machine one byte at a time.
  while (size - read >= 16) {
    std::size_t put = 0;
    if (at.afterReturn) {
      written += filterBytes(at, in + read, 1, out + written);
      read += 1;
    } else if (size - read >= 64 && (put = copyStep<4>(at, in + read, out + written)) != 0) {
      read += 64;
      written += put;
    } else if ((put = copyStep<1>(at, in + read, out + written)) != 0) {
      read += 16;
      written += put;
    } else {
      written += filterBytes(at, in + read, 16, out + written);
      read += 16;
    }
  }
#endif
  written += filterBytes(at, in + read, size - read, out + written);
  progress_ = at;
  return written;
}

}  // namespace cardwharf
