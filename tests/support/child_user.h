// The user a test starts a program as where what the program may do depends
// on the modes of its folders. Root passes every mode check, and the tests run
// as root on the build machines: a test run as root starts the program as
// "nobody" (65534:65534) with the folders it needs given to that user; a test
// run by anyone else starts the program as itself. Files the test makes as
// root then belong to "another user" than the program's, which only a test
// run as root can arrange (another_user_possible()).
//
// become() runs in the child between fork and exec: it only calls what is
// safe there (setgroups, setgid, setuid).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tovren::testing {

struct ChildUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// "nobody" when this test runs as root, this test's own user otherwise.
ChildUser unprivileged_child_user();

// Whether this test can make files that belong to a user other than the
// child's (it runs as root, so what it makes is root's).
bool another_user_possible();

// Gives `path` and everything below it to `user` (links themselves, never
// what they point to). Nothing to do when the test is not root: what it
// makes is the child's already.
void give_tree_to(const std::filesystem::path& path, const ChildUser& user);

// Lets the child pass through `folder` (the search bit for all: a temporary
// folder is made 0700), without letting it list or change the folder.
void let_child_pass(const std::filesystem::path& folder);

// In the child after fork: drops to `user` (no supplementary groups, then the
// group, then the user). False when that failed; nothing is done when the
// process runs as `user` already.
bool become(const ChildUser& user);

}  // namespace tovren::testing
