// Directory entries as the library sees them: a name and the parent. The dentry cache owns
// the record; the root is its own parent. Names are stable under the RCU read lock.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct qstr {
	u32 hash;
	u32 len;
	const char *name;
};

struct dentry {
	dentry *d_parent;
	qstr d_name;
};

} // namespace kernel
