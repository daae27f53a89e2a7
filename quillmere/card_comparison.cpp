/*
 * Decides whether two vCards carry the same content by turning each into a sorted list of
 * canonical lines and comparing the lists. unfolded joins folded text into logical lines.
 * canonicalLine splits each line into name, parameters and value; it upper-cases the names,
 * lower-cases TYPE and VALUE values, merges and sorts the TYPE values, and sorts the parameters.
 * canonicalValue resolves escapes and marks unescaped ';' separators with a control character.
 * Sorting the lines makes their order irrelevant. No state is kept between calls.
 */
#include "quillmere/card_comparison.h"

#include <algorithm>
#include <cctype>

namespace cardwharf::quillmere {
namespace {

// Each byte goes through unsigned char, so bytes above 127 never reach toupper or tolower as
// negative values.
std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The content lines of `card` with their folds undone (a line break
// followed by a space or tab continues the line before).
std::vector<std::string> unfolded(std::string_view card) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  // A line break may be "\r\n", "\n" or a lone "\r". Empty pieces, such as blank lines, are
  // dropped.
  while (i < card.size()) {
    std::size_t end = card.find_first_of("\r\n", i);
    std::string_view piece = card.substr(i, end == std::string_view::npos ? end : end - i);
    i = end == std::string_view::npos ? card.size() : end;
    if (i < card.size() && card[i] == '\r') ++i;
    if (i < card.size() && card[i] == '\n') ++i;
    // A continuation loses its one leading space or tab and joins the line before. A continuation
    // with no line before it becomes a line of its own.
    if (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t') && !lines.empty()) {
      lines.back().append(piece.substr(1));
    } else if (!piece.empty()) {
      lines.emplace_back(piece);
    }
  }
  return lines;
}

// Splits `text` at each `separator` outside double quotes.
std::vector<std::string> splitOutsideQuotes(std::string_view text, char separator) {
  // parts starts with one empty string, so text without a separator gives one part and empty text
  // gives {""}. Quote characters stay in the parts.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// A value's escapes resolved; its parts (split at unescaped ';') joined by
// a character that no value holds.
std::string canonicalValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // "\n" and "\N" become a newline; any other escaped character stands for itself, so "\,"
    // equals ",". An escaped ';' stays a literal ';', unlike a bare ';', which becomes the
    // separator 0x1F. A lone trailing backslash is kept as it is.
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    } else if (c == ';') {
      out += '\x1f';
    } else {
      out += c;
    }
  }
  // Empty parts at the end say nothing: "N:Smith;Ann;;;" is "N:Smith;Ann".
  while (!out.empty() && out.back() == '\x1f') out.pop_back();
  return out;
}

std::string canonicalLine(const std::string& line) {
  // The value starts after the first colon outside a quoted parameter value.
  bool quoted = false;
  // Without a colon the whole line is the head and the value is empty.
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  std::string head = line.substr(0, colon);
  std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
  std::vector<std::string> parts = splitOutsideQuotes(head, ';');
  // The name keeps any group prefix, as in "ITEM1.TEL", upper-cased with it.
  std::string name = upperCase(parts.front());
  std::vector<std::string> parameters;
  std::vector<std::string> types;
  for (std::size_t p = 1; p < parts.size(); ++p) {
    std::size_t equals = parts[p].find('=');
    // A parameter without '=' counts as a TYPE value, so "TEL;WORK:" equals "TEL;TYPE=work:".
    std::string key = equals == std::string::npos ? "TYPE" : upperCase(parts[p].substr(0, equals));
    std::string values = equals == std::string::npos ? parts[p] : parts[p].substr(equals + 1);
    std::vector<std::string> list = splitOutsideQuotes(values, ',');
    for (std::string& v : list) {
      // Quotes are removed only after splitting, so a comma inside quotes does not split a value.
      v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
      if (key == "TYPE" || key == "VALUE") v = lowerCase(v);
    }
    // The values of all TYPE parameters are gathered into one list, so "TYPE=work,voice" equals
    // "type=VOICE;type=WORK".
    if (key == "TYPE") {
      types.insert(types.end(), list.begin(), list.end());
      continue;
    }
    // Other parameters keep their duplicates and stay one entry per occurrence; only their values
    // are sorted.
    std::sort(list.begin(), list.end());
    std::string joined;
    for (const std::string& v : list) joined += (joined.empty() ? "" : ",") + v;
    parameters.push_back(key + "=" + joined);
  }
  if (!types.empty()) {
    std::sort(types.begin(), types.end());
    // TYPE values are deduplicated as well as sorted, so "TYPE=work,work" equals "TYPE=work".
    types.erase(std::unique(types.begin(), types.end()), types.end());
    std::string joined;
    for (const std::string& t : types) joined += (joined.empty() ? "" : ",") + t;
    parameters.push_back("TYPE=" + joined);
  }
  // Sorting whole "KEY=values" strings makes the order of parameters irrelevant.
  std::sort(parameters.begin(), parameters.end());
  std::string out = name;
  for (const std::string& p : parameters) out += ";" + p;
  return out + ":" + canonicalValue(value);
}

}  // namespace

std::vector<std::string> canonicalLines(std::string_view card) {
  std::vector<std::string> out;
  for (const std::string& line : unfolded(card)) out.push_back(canonicalLine(line));
  // Duplicates are kept, so a card with a line twice differs from one with that line once.
  std::sort(out.begin(), out.end());
  return out;
}

bool sameCard(std::string_view a, std::string_view b) {
  return canonicalLines(a) == canonicalLines(b);
}

}  // namespace cardwharf::quillmere
