// Credentials of the current task: the real and effective identities the library compares.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct cred {
	u32 uid;
	u32 gid;
	u32 euid;
	u32 egid;
};

const cred *current_cred();

} // namespace kernel
