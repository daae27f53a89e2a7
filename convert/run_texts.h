// The texts a conversion run shows: the status line of each of its steps and
// the messages of its ways out. One home for them, so that whatever watches a
// run (the window, the benchmarks) reads the same words the run writes.
// Constants and pure functions; any thread.

#ifndef CARDWHARF_CONVERT_RUN_TEXTS_H_
#define CARDWHARF_CONVERT_RUN_TEXTS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace cardwharf::run_texts {

// The status line, step by step.
inline constexpr std::string_view kCopying = "Removing embedded CR/LF pairs, please wait.";
inline constexpr std::string_view kClosingCopy = "Closing temp file";
inline constexpr std::string_view kPreparingImport = "Preparing to import, please wait.";
inline constexpr std::string_view kOpeningCopy = "Opening temp file.";
inline constexpr std::string_view kConverting = "Converting to Quillmere, please wait.";
// The status line of an idle window after a run.
inline constexpr std::string_view kIdle = "&Convert";

// The messages of the ways out.
inline constexpr std::string_view kCannotOpenExport = "Unable to open import file.";
inline constexpr std::string_view kNoOleLink = "Unable to create OLE link to Quillmere!";
inline constexpr std::string_view kNoQuillmere = "Unable to access Quillmere!";
inline constexpr std::string_view kNoBook = "Unable to access or create address book!";
inline constexpr std::string_view kCannotCreateCopy = "Unable to create output file!";
inline constexpr std::string_view kCannotOpenCopy = "Unable to open file qmcnvt.cvt.";
inline constexpr std::string_view kCannotReadCopy = "Unable to read file qmcnvt.cvt.";

// An export that ends inside the quoted value that begins on `line`.
inline std::string unclosedValueMessage(std::uint64_t line) {
  return "Unable to read import file: the quoted value that begins on line " +
         std::to_string(line) + " is not closed.";
}

// The count of entries that were made without some of their fields.
inline std::string missingFieldsMessage(std::uint64_t entries) {
  return "Some fields could not be stored for " + std::to_string(entries) +
         (entries == 1 ? " contact." : " contacts.");
}

}  // namespace cardwharf::run_texts

#endif  // CARDWHARF_CONVERT_RUN_TEXTS_H_
