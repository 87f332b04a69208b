# Kernel sources not yet converted to the lock annotations: their functions take a lock in
# one function and release it in another (seq_file start/stop, helpers that drop and retake
# a caller's lock), lock on some paths only, or call annotated helpers from unannotated
# callers. Each is compiled without the analysis until it is converted; every other kernel
# source is checked, and a new warning there fails the build. Remove a file from the list
# once it builds clean.
set(kernel_thread_safety_pending
	fs/debugfs/inode.cpp
	fs/eventpoll/eventpoll.cpp
	fs/exec/exec.cpp
	fs/file/fdtable.cpp
	fs/inode/inode.cpp
	fs/inode/inode_attr.cpp
	fs/kernfs/dir_remove.cpp
	fs/namei/name_syscalls.cpp
	fs/namei/rename.cpp
	fs/namespace/mount_ns.cpp
	fs/namespace/namespace.cpp
	fs/pipe/fifo.cpp
	fs/pipe/pipe.cpp
	fs/proc/pid/task_mmu.cpp
	fs/super/super.cpp
	fs/super/super_bdev.cpp
	fs/writeback/fs_writeback.cpp
)
