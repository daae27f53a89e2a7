#include "convert/row_reader.h"

#include <string_view>

namespace cardwharf {
namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';

// Reads one field of `text` starting at `*at`, appending its value to
// `value` unless that is null, and moves `*at` to the character after the
// field (its comma, or the end of the text).
void readField(std::string_view text, std::size_t* at, std::string* value) {
  auto keep = [value](std::string_view part) {
    if (value != nullptr) value->append(part);
  };
  std::size_t pos = *at;
  if (pos >= text.size()) return;
  if (text[pos] != kQuote) {
    std::size_t comma = text.find(kComma, pos);
    if (comma == std::string_view::npos) comma = text.size();
    keep(text.substr(pos, comma - pos));
    *at = comma;
    return;
  }
  ++pos;  // the opening quote
  for (;;) {
    std::size_t quote = text.find(kQuote, pos);
    if (quote == std::string_view::npos) {  // no closing quote: the rest of the line
      keep(text.substr(pos));
      *at = text.size();
      return;
    }
    keep(text.substr(pos, quote - pos));
    pos = quote + 1;
    if (pos < text.size() && text[pos] == kQuote) {  // a doubled quote
      keep(text.substr(pos, 1));
      ++pos;
      continue;
    }
    break;
  }
  // Text after the closing quote, up to the next comma, is part of the field.
  std::size_t comma = text.find(kComma, pos);
  if (comma == std::string_view::npos) comma = text.size();
  keep(text.substr(pos, comma - pos));
  *at = comma;
}

// True when the field whose text is `field` has an empty value: nothing, a
// lone opening quote, or a quote pair with nothing in it or after it.
bool emptyValue(std::string_view field) {
  return field.empty() || field == "\"" || field == "\"\"";
}

}  // namespace

void GetFields(std::string& line, fieldtyp& row) {
  std::string_view text = line;
  std::size_t at = 0;
  for (int column = fieldtyp::kFirstColumn; column <= fieldtyp::kLastColumn; ++column) {
    // The field is measured first and its value then built where it is kept,
    // in room of the field's size, so that a huge value is held once.
    std::size_t start = at;
    readField(text, &at, nullptr);
    std::string_view field = text.substr(start, at - start);
    if (fieldtyp::hasColumn(column) && !emptyValue(field)) {
      std::string& value = row[column];
      value.clear();
      value.reserve(field.size());
      std::size_t again = start;
      readField(text, &again, &value);
    }
    if (column != fieldtyp::kLastColumn && at < text.size() && text[at] == kComma) ++at;
  }
  line.erase(0, at);
}

}  // namespace cardwharf
