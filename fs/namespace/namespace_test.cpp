// The mount tree from inside: the root every task starts on, identifier reuse, the write
// rules, a namespace copy, the listings' text and poll, the root-device names, and the
// mounts program of usr/ as a user process for what programs see.
#include <kernel/cred/cred.h>
#include <kernel/fs/dcache/dcache.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/fs_struct.h>
#include <kernel/init/init_mounts.h>
#include <kernel/init/init_options.h>
#include <kernel/ktest.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/mount_listing.h>
#include <kernel/fs/name_ops.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/fs/namei.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fs/super.h>
#include <kernel/time/timer.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/poll.h>
#include <uapi/sched.h>

#include "mount_internal.h"

// Exercises the mount code from inside the kernel, on the live tree of the first namespace. Many
// cases make a directory on the root, mount a ramfs there through mount_at, inspect the mount
// structures and take it down with sys_umount and sys_rmdir. Others work on unattached mounts from
// vfs_kern_mount or mount_alloc and release those directly. Listings are read into a buffer by
// listing_read and searched for expected fragments. The two symbols declared here bound the
// embedded user program that the last case runs.
extern "C" const kernel::u8 user_program_mounts[], user_program_mounts_end[];

namespace kernel {

namespace {

// Test cases run in process 1, a kernel thread, so kernel names pass as user names.
user_ptr<const char>
kname(const char *text)
{
	return user_ptr<const char>(reinterpret_cast<uintptr_t>(text));
}

// Enters at mount_request, past the copying of user strings and without an option page.
int
mount_at(const char *dev, const char *dir, const char *type, u32 flags = 0)
{
	return mount_request(dev, kname(dir), type, flags, nullptr);
}

// Counts by the namespace's own list and not by walking the tree, so the copy test checks the two
// separately.
int
mounts_in(mnt_namespace *ns)
{
	int n = 0;
	mount *m;
	list_for_each_entry(m, &ns->mounts, ns_link)
		n++;
	return n;
}

// Reads a whole listing of the caller's namespace into out.
long
listing_read(mounts_show_fn show, char *out, size_t cap)
{
	file f;
	if (mounts_file_open_common(&f, get_current(), show))
		return -1;
	long total = 0;
	for (;;) {
		// Each read goes on from f.pos and leaves one byte for the terminator. With a cap of 8192
		// and 5000 bytes read, 3191 may follow.
		ssize_t n = seq_read(&f, user_ptr<char>(reinterpret_cast<uintptr_t>(out + total)),
				     cap - 1 - size_t(total), &f.pos);
		// An error ends the loop just like the end of the listing, and the text read so far is
		// returned.
		if (n <= 0)
			break;
		total += n;
	}
	out[total] = '\0';
	(void)mounts_file_release(nullptr, &f);
	return total;
}

} // namespace

KTEST(mount, every_task_starts_on_rootfs_in_the_first_namespace)
{
	const path &root = get_current()->fs->root;
	KTEST_EXPECT(root.mnt && root.dentry == root.mnt->root);
	KTEST_EXPECT_STREQ(root.mnt->sb->type->name, "rootfs");
	mount *m = real_mount(root.mnt);
	// The task's root must be the very mount the namespace points at, not just another mount of
	// the same file system.
	KTEST_EXPECT(init_mount_ns && m == init_mount_ns->root && m->ns == init_mount_ns);
	// The first mount made at boot has identifier 0: the internal tmpfs when tmpfs backs
	// rootfs, else rootfs itself.
	KTEST_EXPECT_EQ(m->id, rootfs_uses_tmpfs ? 1 : 0);
	KTEST_EXPECT_EQ(init_mount_ns->seq, u64(2));
	KTEST_EXPECT(current_mount_ns() == init_mount_ns);
	fs_type *type = get_fs_type("rootfs");
	KTEST_EXPECT(type != nullptr);
	// A second rootfs cannot be made by an ordinary mount, even though its type is registered.
	KTEST_EXPECT_EQ(PTR_ERR(vfs_kern_mount(type, 0, "rootfs", nullptr)), long(-ENODEV));
	if (type)
		put_filesystem(type);
}

KTEST(mount, identifiers_are_reused_lowest_first)
{
	mount *a = mount_alloc(nullptr), *b = mount_alloc("b");
	KTEST_ASSERT(a && b);
	KTEST_EXPECT(a->id < b->id && b->devname && !strcmp(b->devname, "b"));
	// This identifier is lower than b's, which is still taken, so a lowest-first allocator must
	// hand it to c.
	const int low = a->id;
	mount_free_unused(a);
	mount *c = mount_alloc(nullptr);
	KTEST_EXPECT(c && c->id == low);
	if (c)
		mount_free_unused(c);
	mount_free_unused(b);

	KTEST_EXPECT_EQ(mount_group_id_alloc(b = mount_alloc(nullptr)), 0);
	const int group = b->group_id;
	// Group identifiers start at 1, since 0 stands for a mount without a group.
	KTEST_EXPECT(group >= 1);
	mount_group_id_free(b);
	// Freeing and allocating again must give the same number, the lowest one free.
	KTEST_EXPECT_EQ(mount_group_id_alloc(b), 0);
	KTEST_EXPECT_EQ(b->group_id, group);
	mount_group_id_free(b);
	mount_free_unused(b);
}

KTEST(mount, write_access_follows_the_read_only_rules)
{
	fs_type *type = get_fs_type("ramfs");
	// A missing type is turned into an error pointer, so the one assertion below covers both
	// failures.
	vfsmount *m = type ? vfs_kern_mount(type, 0, "ramfs", nullptr) : ERR_PTR<vfsmount>(-ENODEV);
	if (type)
		put_filesystem(type);
	KTEST_ASSERT(!IS_ERR(m));
	superblock *sb = m->sb;
	mount *mnt = real_mount(m);
	// The baseline of the freeze counter. Each refused or finished write must bring it back to
	// this value.
	const u64 level = sb->s_writers.counter[0];
	m->flags |= mount_flag::readonly;
	KTEST_EXPECT_EQ(mnt_want_write(m), -EROFS);
	KTEST_EXPECT_EQ(sb->s_writers.counter[0], level);	// the freeze level was given back
	KTEST_EXPECT_EQ(mnt->writers, 0);
	m->flags &= ~mount_flag::readonly;

	KTEST_EXPECT_EQ(mnt_want_write(m), 0);
	// With one writer inside, both ways of going read-only must refuse. The checks after them make
	// sure that a refusal leaves no mark behind that would hold off later writers.
	KTEST_EXPECT_EQ(mounts_prepare_readonly(sb), -EBUSY);	// a writer is inside
	KTEST_EXPECT_EQ(sb->readonly_remount, 0);
	KTEST_EXPECT_EQ(mount_make_readonly(mnt), -EBUSY);
	KTEST_EXPECT(!(m->flags & (mount_flag::readonly | mount_flag::write_hold)));
	mnt_drop_write(m);
	KTEST_EXPECT_EQ(sb->s_writers.counter[0], level);
	// The writer has left, so the preparation succeeds. Its mark alone turns new writers away,
	// although neither the mount nor the superblock is read-only yet.
	KTEST_EXPECT_EQ(mounts_prepare_readonly(sb), 0);
	KTEST_EXPECT_EQ(sb->readonly_remount, 1);
	KTEST_EXPECT_EQ(mount_want_write_raw(m), -EROFS);	// during the remount
	// No remount follows to finish what was prepared, so the test clears the mark itself.
	sb->readonly_remount = 0;
	KTEST_EXPECT_EQ(mount_make_readonly(mnt), 0);
	KTEST_EXPECT_EQ(mnt_clone_write(m), -EROFS);
	mntput(m);
}

KTEST(mount, a_kernel_threads_last_put_releases_one_tick_later)
{
	fs_type *type = get_fs_type("ramfs");
	vfsmount *m = type ? vfs_kern_mount(type, 0, "ramfs", nullptr) : ERR_PTR<vfsmount>(-ENODEV);
	if (type)
		put_filesystem(type);
	KTEST_ASSERT(!IS_ERR(m));
	superblock *sb = m->sb;
	// The second reference keeps the superblock alive after the mount lets go of it, so that the
	// counter can still be read.
	atomic_inc(&sb->active_count);		// ours, to watch the mount's go
	KTEST_EXPECT_EQ(atomic_read(&sb->active_count), 2);
	mntput(m);
	KTEST_EXPECT_EQ(atomic_read(&sb->active_count), 2);	// not yet: from the work queue
	// The sleep gives the deferred release time to run; afterwards only the test's own reference
	// is left.
	msleep(30);
	KTEST_EXPECT_EQ(atomic_read(&sb->active_count), 1);
	deactivate_super(sb);
}

KTEST(mount, a_namespace_copy_has_the_same_shape_and_new_mounts)
{
	(void)sys_mkdir(kname("/ktest-mount-ns"), 0755);
	// MOUNT_NOEXEC gives this mount a flag that the comparison below would miss if the copy fell
	// back to defaults.
	KTEST_EXPECT_EQ(mount_at("ns-copy", "/ktest-mount-ns", "ramfs", MOUNT_NOEXEC), 0);
	fs_struct *fs = fs_context_copy(get_current()->fs);
	if (!fs)
		return;
	// The copy works on a private fs_struct, so the test task's own root stays in the first
	// namespace.
	mnt_namespace *copy = mount_ns_copy(CLONE_NEWNS, init_mount_ns, &init_user_ns, fs);
	KTEST_EXPECT(!IS_ERR(copy) && copy != init_mount_ns);
	if (!IS_ERR(copy)) {
		KTEST_EXPECT_EQ(mounts_in(copy), mounts_in(init_mount_ns));
		KTEST_EXPECT(copy->seq > init_mount_ns->seq);
		mount *old = init_mount_ns->root, *q = copy->root;
		bool same = true;
		// Both trees are walked in step and stop when either runs out. Each pair must share root
		// dentry and flags but differ in identifier. That both pointers are null at the end proves
		// the trees have equal length.
		for (; old && q; old = mount_next(old, init_mount_ns->root), q = mount_next(q, copy->root))
			same &= old->mnt.root == q->mnt.root && old->mnt.flags == q->mnt.flags &&
				old->id != q->id && q->ns == copy;
		KTEST_EXPECT(same && !old && !q);
		// The context moved into the copy.
		KTEST_EXPECT(real_mount(fs->root.mnt) == copy->root);
		// Only the mount is new: the copy's root still shows the same dentry.
		KTEST_EXPECT(fs->root.dentry == get_current()->fs->root.dentry);
		mount_ns_put(copy);
	}
	fs_context_free(fs);
	// The copy had its own clone of this mount, so the original is not left busy.
	KTEST_EXPECT_EQ(sys_umount(kname("/ktest-mount-ns")), 0l);
	(void)sys_rmdir(kname("/ktest-mount-ns"));
}

KTEST(mount, listings_escape_names_and_report_changes_once)
{
	(void)sys_mkdir(kname("/ktest-mount-list"), 0755);
	(void)sys_mkdir(kname("/ktest-mount-list/with space"), 0755);
	// Both names hold a space, which the listings must write as \040, octal for 32, because spaces
	// separate their fields.
	KTEST_EXPECT_EQ(mount_at("dev ice", "/ktest-mount-list/with space", "ramfs", MOUNT_NODEV),
			0);
	const size_t cap = 8192;
	char *text = static_cast<char *>(kmalloc(cap, GFP_KERNEL));
	if (!text)
		return;
	KTEST_EXPECT(listing_read(mounts_show, text, cap) > 0);
	KTEST_EXPECT(!strncmp(text, "rootfs / rootfs rw", 18));
	KTEST_EXPECT(strstr(text, "dev\\040ice /ktest-mount-list/with\\040space ramfs "
				  "rw,nodev,relatime"));

	KTEST_EXPECT(listing_read(mountinfo_show, text, cap) > 0);
	char first[16];
	// The root mount is its own parent, so its identifier fills both of the first two fields of
	// the line.
	const int root_id = init_mount_ns->root->id;
	snprintf(first, sizeof(first), "%d %d 0:", root_id, root_id);
	KTEST_EXPECT(!strncmp(text, first, strlen(first)));
	const char *line = strstr(text, " / /ktest-mount-list/with\\040space rw,nodev,relatime - "
					"ramfs dev\\040ice rw");
	KTEST_EXPECT(line != nullptr);

	// A reader whose root lies below: only the mounts inside it, named from there.
	fs_struct *below = fs_context_copy(get_current()->fs);
	// This zeroed task is never run. It only carries the fs and nsproxy that opening a listing
	// takes from a task.
	auto *reader = static_cast<task_struct *>(kzalloc(sizeof(task_struct), GFP_KERNEL));
	path inner;
	if (below && reader && !kern_path("/ktest-mount-list", 0, &inner)) {
		fs_set_root(below, &inner);
		// The path is put at once, so fs_set_root has to hold a reference of its own.
		path_put(&inner);
		reader->fs = below;
		reader->nsproxy = get_current()->nsproxy ? get_current()->nsproxy : &init_nsproxy;
		file f;
		KTEST_EXPECT_EQ(mounts_file_open_common(&f, reader, mountinfo_show), 0);
		ssize_t n = seq_read(&f, user_ptr<char>(reinterpret_cast<uintptr_t>(text)), cap - 1,
				     &f.pos);
		text[n > 0 ? n : 0] = '\0';
		(void)mounts_file_release(nullptr, &f);
		KTEST_EXPECT(strstr(text, " / /with\\040space rw,nodev,relatime - ramfs"));
		// The rootfs mount lies above this reader's root and must not show up at all.
		KTEST_EXPECT(!strstr(text, "rootfs"));
	}
	kfree(reader);
	if (below)
		fs_context_free(below);

	KTEST_EXPECT(listing_read(mountstats_show, text, cap) > 0);
	KTEST_EXPECT(strstr(text, "device dev\\040ice mounted on /ktest-mount-list/with\\040space "
				  "with fstype ramfs\n"));

	// Poll: the change bits once after each change of the namespace.
	file f;
	if (mounts_file_open_common(&f, get_current(), mounts_show) == 0) {
		// Nothing has changed since the open, so only the plain readable bits are set.
		KTEST_EXPECT_EQ(mounts_file_poll(&f, nullptr), POLLIN | POLLRDNORM);
		KTEST_EXPECT_EQ(sys_umount(kname("/ktest-mount-list/with space")), 0l);
		// 0x4b is POLLIN, POLLPRI, POLLERR and POLLRDNORM: 1 + 2 + 8 + 0x40. The next poll gives
		// 0x41, the readable bits alone, because the change has been reported once.
		KTEST_EXPECT_EQ(mounts_file_poll(&f, nullptr), 0x4bu);
		KTEST_EXPECT_EQ(mounts_file_poll(&f, nullptr), 0x41u);
		(void)mounts_file_release(nullptr, &f);
	}
	KTEST_EXPECT(listing_read(mounts_show, text, cap) > 0 && !strstr(text, "dev\\040ice"));
	kfree(text);
	(void)sys_rmdir(kname("/ktest-mount-list/with space"));
	(void)sys_rmdir(kname("/ktest-mount-list"));
}

KTEST(mount, mountinfo_shows_peer_groups_and_masters)
{
	(void)sys_mkdir(kname("/ktest-mount-peers"), 0755);
	(void)sys_mkdir(kname("/ktest-mount-peers/a"), 0755);
	(void)sys_mkdir(kname("/ktest-mount-peers/b"), 0755);
	KTEST_EXPECT_EQ(mount_at("peers", "/ktest-mount-peers/a", "ramfs"), 0);
	// Making the mount shared gives it a group identifier, which the later steps follow.
	KTEST_EXPECT_EQ(mount_at(nullptr, "/ktest-mount-peers/a", nullptr, MOUNT_SHARED), 0);
	// A bind copy of a shared mount joins its peer group. MOUNT_SLAVE then takes b out of the
	// group and makes a its master.
	KTEST_EXPECT_EQ(mount_at("/ktest-mount-peers/a", "/ktest-mount-peers/b", nullptr,
				 MOUNT_BIND),
			0);
	KTEST_EXPECT_EQ(mount_at(nullptr, "/ktest-mount-peers/b", nullptr, MOUNT_SLAVE), 0);
	path a, b;
	KTEST_EXPECT_EQ(kern_path("/ktest-mount-peers/a", 0, &a), 0);
	KTEST_EXPECT_EQ(kern_path("/ktest-mount-peers/b", 0, &b), 0);
	mount *ma = real_mount(a.mnt), *mb = real_mount(b.mnt);
	KTEST_EXPECT(ma->group_id > 0 && (a.mnt->flags & mount_flag::shared));
	// The slave has no group of its own, so its identifier is 0 and it is no longer shared.
	KTEST_EXPECT(mb->master == ma && mb->group_id == 0 && !(b.mnt->flags & mount_flag::shared));
	const size_t cap = 8192;
	char *text = static_cast<char *>(kmalloc(cap, GFP_KERNEL));
	char want[96];
	if (text && listing_read(mountinfo_show, text, cap) > 0) {
		// Both lines must show the same number, under shared: for a and under master: for b.
		snprintf(want, sizeof(want), " /ktest-mount-peers/a rw,relatime shared:%d - ramfs",
			 ma->group_id);
		KTEST_EXPECT(strstr(text, want));
		snprintf(want, sizeof(want), " /ktest-mount-peers/b rw,relatime master:%d - ramfs",
			 ma->group_id);
		KTEST_EXPECT(strstr(text, want));
	}
	kfree(text);
	// Held paths count as users and would turn the unmounts below into -EBUSY. The pointer ma
	// stays valid because a is still attached to the tree.
	path_put(&a);
	path_put(&b);
	// The last member of a group gives its identifier back.
	const int group = ma->group_id;
	KTEST_EXPECT_EQ(sys_umount(kname("/ktest-mount-peers/b")), 0l);
	KTEST_EXPECT_EQ(mount_at(nullptr, "/ktest-mount-peers/a", nullptr, MOUNT_PRIVATE), 0);
	KTEST_EXPECT(ma->group_id == 0);
	mount *probe = mount_alloc(nullptr);
	// The lowest free number is handed out first, so getting the old one back shows that it was
	// really released.
	KTEST_EXPECT(probe && mount_group_id_alloc(probe) == 0 && probe->group_id == group);
	if (probe) {
		mount_group_id_free(probe);
		mount_free_unused(probe);
	}
	KTEST_EXPECT_EQ(sys_umount(kname("/ktest-mount-peers/a")), 0l);
	(void)sys_rmdir(kname("/ktest-mount-peers/a"));
	(void)sys_rmdir(kname("/ktest-mount-peers/b"));
	(void)sys_rmdir(kname("/ktest-mount-peers"));
}

KTEST(mount, an_unused_mount_expires_on_the_second_pass)
{
	(void)sys_mkdir(kname("/ktest-mount-expire"), 0755);
	KTEST_EXPECT_EQ(mount_at("expire", "/ktest-mount-expire", "ramfs"), 0);
	path p;
	if (kern_path("/ktest-mount-expire", 0, &p))
		return;
	mount *m = real_mount(p.mnt);
	// The list head lives on this stack, so the mount must be off the list before the function
	// returns.
	list_link expiry;
	list_init(&expiry);
	mnt_set_expiry(p.mnt, &expiry);
	// From here the tree's reference is the only one, which is what expiry counts as unused.
	path_put(&p);

	vfsmount *user = mntget(&m->mnt);	// in use: marked, but kept
	mark_mounts_for_expiry(&expiry);
	// The mark from the first pass is still set, so here it is the extra reference alone that
	// saves the mount.
	mark_mounts_for_expiry(&expiry);
	KTEST_EXPECT(!list_empty(&expiry) && m->expiry_mark == 1);
	mntput(user);				// any use clears the mark
	KTEST_EXPECT_EQ(m->expiry_mark, 0);
	// The put cleared the mark, so this pass counts as a first one again and only marks.
	mark_mounts_for_expiry(&expiry);
	KTEST_EXPECT(!list_empty(&expiry));
	mark_mounts_for_expiry(&expiry);	// unused since the last pass: unmounted
	KTEST_EXPECT(list_empty(&expiry));
	// The name still resolves, now to the plain directory on rootfs that the mount had covered.
	KTEST_EXPECT_EQ(kern_path("/ktest-mount-expire", 0, &p), 0);
	KTEST_EXPECT_STREQ(p.mnt->sb->type->name, "rootfs");
	path_put(&p);
	(void)sys_rmdir(kname("/ktest-mount-expire"));
}

namespace {

// Counts calls of ramfs_automount, so the test can tell a new automount from a walk into the
// existing one.
int automount_calls;

// Makes a fresh ramfs mount with the two references the walk needs.
vfsmount *
ramfs_automount(path *)
{
	automount_calls++;
	fs_type *type = get_fs_type("ramfs");
	if (!type)
		return static_cast<vfsmount *>(ERR_PTR(-ENODEV));
	vfsmount *m = vfs_kern_mount(type, 0, "automounted", nullptr);
	put_filesystem(type);
	// vfs_kern_mount returns one reference and this adds the second. mount_finish_automount takes
	// over both, whether it succeeds or fails.
	if (!IS_ERR(m))
		(void)mntget(m);
	return m;
}

} // namespace

// A lookup through an automount point grafts the file system's mount and walks into it;
// a lookup that only wants the point itself stays; the next walk finds the mount.
KTEST(mount, a_walk_through_an_automount_point_grafts_its_mount)
{
	(void)sys_mkdir(kname("/ktest-automount"), 0755);
	// The automount point sits on a ramfs of its own, whose mount serves as the reference for
	// telling whether a walk crossed over.
	KTEST_EXPECT_EQ(mount_at("base", "/ktest-automount", "ramfs"), 0);
	KTEST_EXPECT_EQ(sys_mkdir(kname("/ktest-automount/point"), 0755), 0l);
	path point;
	if (kern_path("/ktest-automount/point", 0, &point))
		return;
	vfsmount *base = point.mnt;
	// The file system's own operations, with an automount added.
	const dentry_operations *saved_ops = point.dentry->ops;
	// Static storage, because the dentry points at this table until the saved one is put back.
	// Copying the old operations first keeps the others working.
	static dentry_operations automount_ops;
	automount_ops = saved_ops ? *saved_ops : dentry_operations{};
	automount_ops.automount = ramfs_automount;
	point.dentry->ops = &automount_ops;
	point.dentry->flags |= dentry_flag::need_automount;
	automount_calls = 0;

	path p;
	// Without lookup flags the last component is returned as it is, so the point itself comes back
	// and nothing is mounted.
	KTEST_EXPECT_EQ(kern_path("/ktest-automount/point", 0, &p), 0);
	KTEST_EXPECT(p.mnt == base && automount_calls == 0);
	path_put(&p);

	// Asking for a directory makes the walk enter the point. It must end on the root of a new
	// mount after one call.
	KTEST_EXPECT_EQ(kern_path("/ktest-automount/point", WALK_DIRECTORY, &p), 0);
	KTEST_EXPECT(p.mnt != base && p.dentry == p.mnt->root && automount_calls == 1);
	KTEST_EXPECT(real_mount(p.mnt)->mnt.flags & mount_flag::shrinkable);
	path_put(&p);
	// The point is now in the middle of the path, and the walk must use the mount already there,
	// so the count stays at 1.
	KTEST_EXPECT_EQ(sys_mkdir(kname("/ktest-automount/point/inside"), 0755), 0l);
	KTEST_EXPECT_EQ(kern_path("/ktest-automount/point/inside", 0, &p), 0);
	KTEST_EXPECT(p.mnt != base && automount_calls == 1);
	path_put(&p);

	KTEST_EXPECT_EQ(sys_umount(kname("/ktest-automount/point")), 0l);
	// With the flag left on, a later walk to this name could mount again and get in the way of the
	// removal.
	point.dentry->flags &= ~dentry_flag::need_automount;
	point.dentry->ops = saved_ops;
	// This reference keeps the base mount busy, so it has to go before the last unmount.
	path_put(&point);
	(void)sys_rmdir(kname("/ktest-automount/point"));
	KTEST_EXPECT_EQ(sys_umount(kname("/ktest-automount")), 0l);
	(void)sys_rmdir(kname("/ktest-automount"));
}

KTEST(mount, root_device_names_become_numbers)
{
	// The expected number is major << 20 | minor, and 0 means the name was refused. In the old
	// hexadecimal form 0x12ab0034 has major 0xb00 in bits 8-19, while the minor joins the low byte
	// 0x34 to the top twelve bits 0x12a, giving 0x12a34.
	const struct {
		const char *name;
		u32 dev;
	} cases[] = {
		{"31:2", 31u << 20 | 2},
		{"1f02", 31u << 20 | 2},	// the old encoding: major in bits 8-19
		{"0x1f02", 31u << 20 | 2},
		{"4096:0", 0},			// majors have 12 bits
		{"1:1048576", 0},		// minors 20
		{"12ab0034", (0xb00u << 20) | 0x12a34},
		{"zz", 0},
		{"/dev/nfs", 255},
		{"/dev/ram", 1u << 20},
		{"/dev/nodisk2", 0},		// no such disk
		{"/dev/0123456789012345678901234567890123", 0},
		{"PARTUUID=", 0},
		{"PARTUUID=00112233/PARTNROFF=x", 0},
	};
	// Parsing can switch root_wait off, so the setting is saved here and restored at the end.
	const bool saved_wait = root_wait;
	for (const auto &c : cases) {
		// Fails by hand so that the message names the string that was parsed wrongly.
		if (root_device_number_parse(c.name) != c.dev)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %#x", c.name,
				   root_device_number_parse(c.name));
	}
	root_wait = true;
	// The identifier before the slash is empty, which makes the name invalid even though the part
	// after it is well formed.
	KTEST_EXPECT_EQ(root_device_number_parse("PARTUUID=/PARTNROFF=1"), 0u);
	KTEST_EXPECT(!root_wait);	// an invalid name switches rootwait off
	root_wait = saved_wait;
}

// The cases above enter below the system call's copying of its arguments, while a real user
// process comes in through the system calls themselves.
KTEST(mount, mounts_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_mounts,
					 user_program_mounts_end, 400);
}

} // namespace kernel
