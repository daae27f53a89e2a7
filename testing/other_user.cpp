/*
 * Runs a test action in a forked child that drops to the fixed other user, leaving the test
 * process's own identity untouched.
 */
#include "testing/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cardwharf::testing {

bool canActAsAnotherUser() {
  return ::geteuid() == 0;
}

void becomeAnotherUser() {
  // Order matters: after setuid the process can no longer drop its groups or change its gid.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGid) != 0 || ::setuid(kOtherUid) != 0 ||
      ::geteuid() != kOtherUid) {
    ::_exit(120);
  }
}

bool asAnotherUser(const std::function<bool()>& action) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    becomeAnotherUser();
    ::_exit(action() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace cardwharf::testing
