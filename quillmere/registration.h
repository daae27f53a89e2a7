// Registering the Quillmere component with the automation runtime for the
// current user, and finding the component library to register. Failures
// come as an automation::Result whose Error carries the whole sentence.

#ifndef CARDWHARF_QUILLMERE_REGISTRATION_H_
#define CARDWHARF_QUILLMERE_REGISTRATION_H_

#include <optional>
#include <string>

#include "automation/result.h"

namespace cardwharf::quillmere {

// The user's registration file of the component.
std::string registrationFile();

// The registration text naming `library`.
std::string registrationText(const std::string& library);

// The component library that goes with the program at `executable`: beside
// it (a build tree) or in the installation's lib/cardwharf. Nothing when
// neither exists.
std::optional<std::string> componentLibraryFor(const std::string& executable);

// Writes the user's registration of `library`, replacing any earlier one
// whole (never half-written). Fails when the library is not an absolute
// path, is missing, would be refused by the runtime as not safe to trust
// (others may write it, or a folder or link on its way), or the file cannot
// be written.
[[nodiscard]] automation::Status registerComponent(const std::string& library);

// Removes the user's registration: true when it did, false when there was
// none. Fails when it cannot be removed.
[[nodiscard]] automation::Result<bool> unregisterComponent();

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_REGISTRATION_H_
