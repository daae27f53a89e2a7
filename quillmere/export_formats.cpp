#include "quillmere/export_formats.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "automation/charset.h"
#include "quillmere/visible_text.h"

namespace cardwharf::quillmere {
namespace {

const std::string* field(const StoredEntry& entry, std::string_view name) {
  for (const StoredField& f : entry.fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

std::string valueOf(const StoredEntry& entry, std::string_view name) {
  const std::string* v = field(entry, name);
  return v != nullptr ? *v : std::string();
}

// True for the characters that leave nothing to see at either end of a
// name: white space (Unicode's, with the no-break spaces) and controls.
bool isBlank(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// `text` without the blanks at its ends. A byte that is not part of valid
// UTF-8 is kept: it shows as something.
std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  char32_t c = 0;
  while (begin < text.size()) {
    std::size_t n = automation::decodeUtf8(text, begin, &c, automation::Surrogates::accepted);
    if (n == 0 || !isBlank(c)) break;
    begin += n;
  }
  // From the end: the last valid sequence that ends where the text does.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t n = automation::decodeUtf8(text, start, &c, automation::Surrogates::accepted);
    if (n != end - start || !isBlank(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

struct Phone {
  const char* field;
  const char* types;
};
// The phone numbers of a card, in the order of its TEL lines.
constexpr Phone kPhones[] = {{"Office Phone Number", "work,voice"},
                             {"Phone Number", "voice"},
                             {"Fax Number", "work,fax"},
                             {"Cellular Phone Number", "cell"},
                             {"Home Phone Number", "home,voice"}};

// The time `seconds` since 1970 in UTC as a vCard timestamp: 4.0 writes
// "20240131T120000Z", 3.0 the extended form "2024-01-31T12:00:00Z".
std::string timestamp(std::int64_t seconds, VcardVersion version) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&t, &utc) == nullptr) utc = std::tm{0, 0, 0, 1, 0, 70, 0, 0, 0, 0, nullptr};
  char buffer[32];
  std::strftime(buffer, sizeof buffer,
                version == VcardVersion::v4 ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

// The length of the run of plain characters (printable ASCII but those in
// `special`) that `text` starts with at `i`: they are written as they are.
std::size_t plainRun(std::string_view text, std::size_t i, std::string_view special) {
  std::size_t end = i;
  while (end < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[end]);
    if (c < 0x20 || c > 0x7E || special.find(static_cast<char>(c)) != std::string_view::npos) {
      break;
    }
    ++end;
  }
  return end - i;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  char buffer[16];
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t run = plainRun(text, i, "\"\\"); run > 0) {
      out.append(text.substr(i, run));
      i += run;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = automation::decodeUtf8(text, i, &cp, automation::Surrogates::accepted);
    if (n == 0) {  // not UTF-8: the character of the byte's value
      cp = static_cast<unsigned char>(text[i]);
      n = 1;
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
      out += buffer;
      i += n;
      continue;
    }
    if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (isControlCharacter(cp) || isBidiFormatting(cp) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
      out += buffer;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

std::string entryJson(const StoredEntry& entry) {
  std::string out;
  out.reserve(64 + entry.name.size() + 64 * entry.fields.size());
  out += "{\"name\": ";
  out += jsonString(entry.name);
  out += ", \"fields\": [";
  for (std::size_t i = 0; i < entry.fields.size(); ++i) {
    const StoredField& f = entry.fields[i];
    if (i > 0) out += ", ";
    out += "{\"name\": ";
    out += jsonString(f.name);
    out += ", \"kind\": ";
    out += std::to_string(f.kind);
    out += ", \"value\": ";
    out += jsonString(f.value);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string vcardText(std::string_view text, std::size_t* leftOut) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t run = plainRun(text, i, "\\,;"); run > 0) {
      out.append(text.substr(i, run));
      i += run;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = automation::decodeUtf8(text, i, &cp, automation::Surrogates::accepted);
    bool valid = n != 0;
    if (!valid) {  // not UTF-8: the character of the byte's value
      cp = static_cast<unsigned char>(text[i]);
      n = 1;
    }
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == ',') {
      out += "\\,";
    } else if (cp == ';') {
      out += "\\;";
    } else if (cp == '\r' || cp == '\n') {
      if (cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++n;
      out += "\\n";
    } else if (cp != '\t' && isControlCharacter(cp)) {
      if (leftOut != nullptr) ++*leftOut;  // a card has no place for it
    } else if (valid) {
      out.append(text.substr(i, n));
    } else {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i += n;
  }
  return out;
}

std::string foldLine(std::string_view line) {
  std::string out;
  std::size_t width = 75;  // the first line; continuation lines give one to the space
  while (line.size() > width) {
    std::size_t cut = width;
    // Never inside a UTF-8 sequence: back up to the start of one.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = width;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    width = 74;
  }
  out.append(line);
  return out + "\r\n";
}

std::string displayName(const StoredEntry& entry) {
  if (std::string_view name = trimmed(entry.name); !name.empty()) return std::string(name);
  std::vector<std::string_view> fallbacks = {"Organization"};
  for (const Phone& p : kPhones) fallbacks.push_back(p.field);
  for (std::string_view fieldName : fallbacks) {
    if (const std::string* value = field(entry, fieldName)) {
      if (std::string_view text = trimmed(*value); !text.empty()) return std::string(text);
    }
  }
  return "Unnamed contact";
}

std::string entryVcard(const StoredEntry& entry, VcardVersion version, std::size_t* leftOut) {
  bool v4 = version == VcardVersion::v4;
  std::string out = v4 ? "BEGIN:VCARD\r\nVERSION:4.0\r\n" : "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  auto line = [&](const std::string& content) { out += foldLine(content); };
  auto text = [&](const char* name) { return vcardText(valueOf(entry, name), leftOut); };

  line(std::string("PRODID:") + kProductId);
  line("UID:urn:uuid:" + vcardText(entry.uid, leftOut));
  line("REV:" + timestamp(entry.changed, version));
  // What the card leaves out of the entry's name is told, wherever in the
  // name it stood; the name's blank ends are no loss.
  std::size_t nameLeftOut = 0;
  vcardText(entry.name, &nameLeftOut);
  if (leftOut != nullptr) *leftOut += nameLeftOut;
  line("FN:" + vcardText(displayName(entry)));
  line("N:" + text("Last Name") + ";" + text("First Name") + ";;;");
  if (!valueOf(entry, "Organization").empty() || !valueOf(entry, "Department").empty()) {
    std::string department = text("Department");
    line("ORG:" + text("Organization") + (department.empty() ? "" : ";" + department));
  }
  if (!valueOf(entry, "Title").empty()) line("TITLE:" + text("Title"));
  std::string adr = ";" + text("Mail Stop") + ";" + text("Address") + ";" + text("City") + ";" +
                    text("State") + ";" + text("ZIP Code") + ";" + text("Country");
  if (adr != ";;;;;;") line("ADR;TYPE=work:" + adr);

  std::string office = valueOf(entry, "Office Phone Number");
  for (const Phone& p : kPhones) {
    std::string number = valueOf(entry, p.field);
    if (number.empty()) continue;
    // The general number usually repeats the office number; once is enough.
    if (std::string_view(p.field) == "Phone Number" && number == office) continue;
    // A number as it was typed is text; 4.0 takes a URI unless told so, 3.0
    // a phone number.
    line(std::string(v4 ? "TEL;VALUE=text;TYPE=" : "TEL;TYPE=") + p.types + ":" +
         vcardText(number, leftOut));
  }
  if (!valueOf(entry, "Comments").empty()) line("NOTE:" + text("Comments"));
  out += "END:VCARD\r\n";
  return out;
}

}  // namespace cardwharf::quillmere
