// The debugfs directory "mips": the files of the exception handlers and the memory
// segments go there at the "device" level.
#include <asm/debugfs.h>
#include <kernel/errno.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

dentry *mips_debugfs_dir;

namespace {

__init int
arch_debugfs_dir_create()
{
	mips_debugfs_dir = debugfs_create_dir("mips", nullptr);
	return mips_debugfs_dir ? 0 : -ENOMEM;
}

} // namespace

arch_initcall(arch_debugfs_dir_create);

} // namespace kernel
