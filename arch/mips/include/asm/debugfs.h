// The architecture's debugfs directory "mips", where the processor's debugging files live.
#pragma once

namespace kernel {

struct dentry;

// Made at the "arch" init level; null when it could not be made.
extern dentry *mips_debugfs_dir;

} // namespace kernel
