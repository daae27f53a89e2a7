// Acting as another local user in a test: `nobody` (user and group 65534),
// which every Debian machine has. Only root can become another user, so the
// tests that need one skip when they run as anybody else. For tests only.

#ifndef CARDWHARF_TESTING_OTHER_USER_H_
#define CARDWHARF_TESTING_OTHER_USER_H_

#include <functional>

namespace cardwharf::testing {

inline constexpr unsigned kOtherUid = 65534;
inline constexpr unsigned kOtherGid = 65534;

// True when this process may act as the other user (it runs as root).
bool canActAsAnotherUser();

// Turns the calling process, a child forked for the purpose, into the other
// user for good: no supplementary groups, then the group, then the user. Ends
// the process with status 120 when that fails.
void becomeAnotherUser();

// Runs `action` in a child process as the other user and waits for it. True
// when the child became that user and `action` gave true.
bool asAnotherUser(const std::function<bool()>& action);

}  // namespace cardwharf::testing

#endif  // CARDWHARF_TESTING_OTHER_USER_H_
