// What a cached name costs: a hashed lookup that hits, and a ramfs file made and removed
// through the directory's inode operations (lookup, create, unlink, last dput).
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/kbench.h>
#include <ktest/fs_test_fixture.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;

} // namespace

KBENCH(dcache_lookup_hit, "lookup")
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return 1;
	dput(ramfs_mount_fixture::create(m.root, "hosts"));
	hashed_name q = {full_name_hash("hosts", 5), 5, "hosts"};
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++)
		dput(d_lookup(m.root, &q));
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(ramfs_create_unlink, "file")
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return 1;
	inode *dir = m.root->inode;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		dentry *d = ramfs_mount_fixture::create(m.root, "scratch");
		(void)dir->iops->unlink(dir, d);
		dput(d);
	}
	kbench_teardown_begins();
	return ROUNDS;
}

} // namespace kernel
