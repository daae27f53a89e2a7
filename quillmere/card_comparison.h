// Whether two vCards say the same, as a reader of cards sees them: servers
// store a card they were given in their own way (other line folding, other
// order of lines and of parameters, other escapes), and a card that comes
// back so rewritten is still the card that was sent. Pure functions; any
// thread.

#ifndef CARDWHARF_QUILLMERE_CARD_COMPARISON_H_
#define CARDWHARF_QUILLMERE_CARD_COMPARISON_H_

#include <string>
#include <string_view>
#include <vector>

namespace cardwharf::quillmere {

// The content lines of `card` in a form that is the same for every way of
// writing them: unfolded; property, group and parameter names in capitals;
// parameters, and the values of TYPE, in order, TYPE and VALUE values in
// small letters; a parameter without a name read as a TYPE; the value's
// escapes resolved, its ';'-separated parts kept apart. Sorted.
[[nodiscard]] std::vector<std::string> canonicalLines(std::string_view card);

// True when `a` and `b` hold the same content lines, in any order and way
// of writing them.
[[nodiscard]] bool sameCard(std::string_view a, std::string_view b);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_CARD_COMPARISON_H_
