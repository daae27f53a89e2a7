#include "convert/cleaner.h"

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

// One byte at a time: the machine itself.
std::size_t LineBreakFilter::filterBytes(const unsigned char* in, std::size_t size,
                                         unsigned char* out) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char c = in[i];
    if (afterReturn_) {
      afterReturn_ = false;
      if (c == kLineFeed) continue;  // the second half of a CR LF pair
    }
    if (c == kReturn || c == kLineFeed) {
      afterReturn_ = c == kReturn;
      ++line_;
      if (state_ == State::quoted) {
        out[written++] = kLineFeed;
      } else {
        out[written++] = kReturn;
        out[written++] = kLineFeed;
        state_ = State::fieldStart;
      }
      continue;
    }
    out[written++] = c;
    State after = next(state_, c);
    if (after == State::quoted && state_ == State::fieldStart) openingLine_ = line_;
    state_ = after;
  }
  return written;
}

std::size_t LineBreakFilter::filter(const char* input, std::size_t size, char* output) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input);
  unsigned char* out = reinterpret_cast<unsigned char*>(output);
  std::size_t read = 0;
  std::size_t written = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, for the blocks that need nothing but a copy:
  // every line break in them a record end written as CR LF already, and
  // every quote where the plain CSV reading of quotes (each quote opens or
  // closes a quoted value) is the true one. The quote positions give, by a
  // running XOR, which bytes stand inside quotes; that reading is the true
  // one as long as every quote that it takes for an opening one stands at
  // the start of a field. Any other block, and the bytes that follow a CR,
  // go through the machine one byte at a time.
  const __m128i quote = _mm_set1_epi8(static_cast<char>(kQuote));
  const __m128i comma = _mm_set1_epi8(static_cast<char>(kComma));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kReturn));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
  while (size - read >= 16) {
    if (afterReturn_) {
      written += filterBytes(in + read, 1, out + written);
      read += 1;
      continue;
    }
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + read));
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
    unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
    unsigned returns = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
    unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));

    // Bit k of `inside`: an odd number of quotes up to and including byte k,
    // flipped when the block starts inside a quoted value.
    unsigned inside = quotes;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    if (state_ == State::quoted) inside = ~inside;
    inside &= 0xFFFFu;
    // A quote with an even count before it opens a value; it may stand only
    // after a comma, a quote (the one that closed a value) or a record end,
    // or first in the block when the block starts where a field may begin.
    unsigned opening = quotes & ~(inside ^ quotes) & 0xFFFFu;
    unsigned mayOpen = ((commas | quotes | returns | feeds) << 1) |
                       (state_ == State::fieldStart || state_ == State::quoteInQuoted ? 1u : 0u);
    bool copyOnly = (opening & ~mayOpen) == 0 && ((returns | feeds) & inside) == 0 &&
                    feeds == (returns << 1);  // only CR LF pairs, both halves in this block
    if (!copyOnly) {
      written += filterBytes(in + read, 16, out + written);
      read += 16;
      continue;
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), block);
    written += 16;
    read += 16;
    // Of those, the ones right after a quote are the second halves of
    // doubled quotes; the others begin a value.
    unsigned begins = opening & ~((quotes << 1) | (state_ == State::quoteInQuoted ? 1u : 0u));
    if (begins != 0) {
      unsigned last = 31u - static_cast<unsigned>(__builtin_clz(begins));
      unsigned before = returns & ((1u << last) - 1u);
      openingLine_ = line_ + static_cast<unsigned>(__builtin_popcount(before));
    }
    if (returns != 0) line_ += static_cast<unsigned>(__builtin_popcount(returns));
    // The state after the block follows from its last byte.
    if (inside & 0x8000u) {
      state_ = State::quoted;
    } else if (quotes & 0x8000u) {
      state_ = State::quoteInQuoted;
    } else if ((commas | feeds) & 0x8000u) {
      state_ = State::fieldStart;
    } else {
      state_ = State::plain;
    }
  }
#endif
  written += filterBytes(in + read, size - read, out + written);
  return written;
}

}  // namespace cardwharf
