// Running part of a test program as an ordinary user.
#pragma once

namespace usr {

// Runs body in a child with uid and gid 1000 and no supplementary groups: the child's exit
// status (its failure count), 100 when the ids could not be dropped, -1 when no child ran.
long as_ordinary_user(int (*body)());

} // namespace usr
