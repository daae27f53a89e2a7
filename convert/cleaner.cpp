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
// One bit for each of the sixteen bytes of a comparison's result.
inline std::uint64_t bitsOf(__m128i compared) {
  return static_cast<unsigned>(_mm_movemask_epi8(compared));
}

// Filters 16 * kVectors bytes in one step where that is simple, and gives the
// number of bytes written; gives 0, having done nothing, for any other bytes.
//
// The step is simple when every quote stands where the plain CSV reading of
// quotes (each quote opens or closes a quoted value) is the true one, and
// every line break outside quotes is a record end written as CR LF already
// (or a CR as the last byte, which gets its LF here). That reading
// gives, by a running XOR of the quote positions, which bytes stand inside
// quotes; it is the true one as long as every quote that it takes for an
// opening one stands at the start of a field: after a comma, a quote (the
// one that closed a value: the pair is a literal quote) or a record end, or
// first when the step starts where a field may begin. The bytes are copied
// as they are; then, inside quotes, the CR of each CR LF pair is taken out
// and a lone CR becomes a LF (both rare, so they are mended one by one).
template <int kVectors>
[[gnu::always_inline]] inline std::size_t LineBreakFilter::copyStep(Progress& at,
                                                                    const unsigned char* in,
                                                                    unsigned char* out) {
  constexpr int kBytes = 16 * kVectors;
  constexpr std::uint64_t kAll =
      kBytes == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kBytes) - 1;
  constexpr std::uint64_t kLast = std::uint64_t{1} << (kBytes - 1);
  const __m128i quote = _mm_set1_epi8(static_cast<char>(kQuote));
  const __m128i comma = _mm_set1_epi8(static_cast<char>(kComma));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kReturn));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));

  // Per byte: a quote; a line break; anything after which a field starts
  // (a comma, a quote or a line break). CR and LF apart only where breaks are.
  __m128i vectors[kVectors];
  std::uint64_t quotes = 0, breaks = 0, separators = 0;
#pragma GCC unroll 4
  for (int k = 0; k < kVectors; ++k) {
    vectors[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
    __m128i isQuote = _mm_cmpeq_epi8(vectors[k], quote);
    __m128i isBreak = _mm_or_si128(_mm_cmpeq_epi8(vectors[k], cr), _mm_cmpeq_epi8(vectors[k], lf));
    __m128i isSeparator =
        _mm_or_si128(_mm_or_si128(isQuote, isBreak), _mm_cmpeq_epi8(vectors[k], comma));
    quotes |= bitsOf(isQuote) << (16 * k);
    breaks |= bitsOf(isBreak) << (16 * k);
    separators |= bitsOf(isSeparator) << (16 * k);
  }
  std::uint64_t returns = 0;
  if (breaks != 0) {
#pragma GCC unroll 4
    for (int k = 0; k < kVectors; ++k) {
      returns |= bitsOf(_mm_cmpeq_epi8(vectors[k], cr)) << (16 * k);
    }
  }
  std::uint64_t feeds = breaks & ~returns;

  // Bit k of `inside`: an odd number of quotes up to and including byte k,
  // flipped when the step starts inside a quoted value.
  std::uint64_t inside = quotes;
#pragma GCC unroll 6
  for (int shift = 1; shift < kBytes; shift *= 2) inside ^= inside << shift;
  inside ^= 0 - static_cast<std::uint64_t>(at.state == State::quoted);
  inside &= kAll;
  std::uint64_t fieldMayStart =
      at.state == State::fieldStart || at.state == State::quoteInQuoted ? 1 : 0;
  std::uint64_t opening = quotes & ~(inside ^ quotes);
  std::uint64_t mayOpen = (separators << 1) | fieldMayStart;
  std::uint64_t outsideReturns = returns & ~inside;
  std::uint64_t outsideFeeds = feeds & ~inside;
  if ((opening & ~mayOpen) != 0 || outsideFeeds != ((outsideReturns << 1) & kAll)) return 0;

#pragma GCC unroll 4
  for (int k = 0; k < kVectors; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), vectors[k]);
  }
  std::size_t written = kBytes;
  // A record end whose CR is the last byte is written whole now; the LF that
  // may follow in the next step is then skipped as part of it.
  if (outsideReturns & kLast) out[written++] = kLineFeed;
  std::uint64_t insideReturns = returns & inside;
  if (insideReturns != 0) {
    std::uint64_t pairs = insideReturns & (feeds >> 1);  // each followed by its LF
    for (std::uint64_t lone = insideReturns & ~pairs; lone != 0; lone &= lone - 1) {
      out[std::countr_zero(lone)] = kLineFeed;
    }
    for (std::uint64_t drop = pairs; drop != 0;) {
      int place = 63 - std::countl_zero(drop);  // from the last, so earlier places hold
      drop &= ~(std::uint64_t{1} << place);
      std::memmove(out + place, out + place + 1, written - static_cast<std::size_t>(place) - 1);
      --written;
    }
  }

  // Of the opening quotes, those right after a quote are the second halves
  // of doubled quotes; the others begin a value.
  // Where the last of them stands is kept without a branch; its line is
  // worked out only when asked for.
  std::uint64_t begins = opening & ~((quotes << 1) | (at.state == State::quoteInQuoted ? 1 : 0));
  std::uint64_t lineEnds = returns | (feeds & ~(returns << 1));
  std::uint64_t found = 0 - static_cast<std::uint64_t>(begins != 0);
  at.openingLine = (at.line & found) | (at.openingLine & ~found);
  at.openingBegins = (begins & found) | (at.openingBegins & ~found);
  at.openingLineEnds = (lineEnds & found) | (at.openingLineEnds & ~found);
  for (std::uint64_t ends = lineEnds; ends != 0; ends &= ends - 1) ++at.line;
  // The state after the step follows from its last byte.
  static constexpr State kAfterLast[8] = {
      State::plain,      State::quoted, State::quoteInQuoted, State::quoted,
      State::fieldStart, State::quoted, State::quoteInQuoted, State::quoted};
  unsigned index = ((inside & kLast) ? 1u : 0u) | ((quotes & kLast) ? 2u : 0u) |
                   (((separators & ~quotes) & kLast) ? 4u : 0u);
  at.state = kAfterLast[index];
  at.afterReturn = (returns & kLast) != 0;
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
  // Sixteen-byte vectors, four at a step where the bytes allow, one at a
  // step near the end; whatever a step cannot just copy, and the byte after
  // a CR, goes through the machine one byte at a time.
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
