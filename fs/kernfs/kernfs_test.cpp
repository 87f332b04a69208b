// The kernfs tree and its files from the outside: inode numbers, sibling hashes and the
// listing order they give (a listing cut short resumes at the right entry after removals),
// names, tags, paths and renames, writes bounded by a page or the atomic length, poll
// against change notifications, and mappings whose operations are wrapped once and die
// with the node.
// Nodes live in a kobject's directory of the sysfs hierarchy and are seen through a sysfs
// mount of the test's own.
#include <kernel/container_of.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/file/readdir.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/workqueue/work_queue.h>
#include <ktest/kernfs_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/string_const.h>
#include <lib/text/vsprintf.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

const kernfs_file_callbacks no_callbacks = {};

kernfs_node *
plain_file(kernfs_node *dir, const char *name, const void *ns = nullptr)
{
	return kernfs_file_create(dir, name, 0644, 0, &no_callbacks, nullptr, ns, false);
}

// The multiplicative inverse of an odd number modulo 2^32 (Newton's iteration).
constexpr u32
odd_inverse(u32 a)
{
	u32 x = a;
	for (int i = 0; i < 5; i++)
		x *= 2 - a * x;
	return x;
}

// The tag whose contribution to the hash is (t >> 1).
const void *
tag_giving(u32 t)
{
	return reinterpret_cast<const void *>(uintptr_t(t * odd_inverse(0x9e370001u)));
}

// A listing that takes at most budget entries per call.
struct listing {
	dir_context ctx;
	int budget;
	int count;
	char names[40][16];
	s64 positions[40];
};

int
take_entry(dir_context *ctx, const char *name, int len, s64 pos, u64, unsigned)
{
	auto *l = container_of(ctx, listing, ctx);
	if (l->budget <= 0 || l->count >= 40)
		return 1;
	l->budget--;
	const int n = len < 15 ? len : 15;
	memcpy(l->names[l->count], name, size_t(n));
	l->names[l->count][n] = '\0';
	l->positions[l->count] = pos;
	l->count++;
	return 0;
}

int
times_listed(const listing &l, const char *name)
{
	int n = 0;
	for (int i = 0; i < l.count; i++)
		n += !strcmp(l.names[i], name);
	return n;
}

} // namespace

KTEST(kernfs, sibling_hashes_avoid_the_listing_positions)
{
	const struct {
		const char *name;
		const void *tag;
		u32 hash;
	} cases[] = {
		{"a", nullptr, 17138},			// (97 << 4 + 97 >> 4) * 11
		{"\xff", nullptr, 0x2fffff45},		// bytes are signed
		{"", nullptr, 2},			// 0 is "."
		{"", tag_giving(2), 3},			// 1 is ".."
		{"", tag_giving(0xfffffffe), 0x7ffffffe},	// 0x7fffffff is the end
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(kernfs_sibling_hash(c.name, c.tag), c.hash);
}

KTEST(kernfs, inode_numbers_are_the_lowest_free_from_one)
{
	kernfs_hierarchy *root = kernfs_root_create(nullptr, 0, nullptr);
	KTEST_ASSERT(!IS_ERR(root));
	KTEST_EXPECT_EQ(root->kn->ino, 1u);
	// Past the first 992 numbers the allocator needs a second bitmap: it asks for memory
	// once and goes on counting.
	constexpr unsigned N = 1000;
	unsigned wrong = 0;
	char name[16];
	for (unsigned i = 0; i < N; i++) {
		snprintf(name, sizeof name, "f%u", i);
		kernfs_node *kn = plain_file(root->kn, name);
		wrong += IS_ERR(kn) || kn->ino != i + 2;
	}
	KTEST_EXPECT_EQ(wrong, 0u);
	// Freed numbers are taken again lowest first, on both sides of the bitmaps' border.
	KTEST_EXPECT_EQ(kernfs_remove_child(root->kn, "f995", nullptr), 0);
	KTEST_EXPECT_EQ(kernfs_remove_child(root->kn, "f3", nullptr), 0);
	static const u32 again[] = {5, 997, N + 2};
	for (unsigned i = 0; i < 3; i++) {
		snprintf(name, sizeof name, "g%u", i);
		kernfs_node *kn = plain_file(root->kn, name);
		KTEST_EXPECT(!IS_ERR(kn) && kn->ino == again[i]);
	}
	kernfs_root_destroy(root);
}

KTEST(kernfs, listing_follows_hash_order_and_resumes_after_removals)
{
	sysfs_mount_fixture fx;
	kobject *kobj = kobject_create_and_add("ktest-kernfs-list", nullptr);
	KTEST_EXPECT(fx.m && kobj);
	if (!fx.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	static const char *const names[] = {"alpha", "bravo",  "charlie", "delta", "echo",
					    "foxtrot", "golf", "hotel",   "india", "juliet"};
	constexpr int N = 10;
	for (const char *name : names)
		KTEST_EXPECT(!IS_ERR(plain_file(kobj->node, name)));

	// The whole listing: ".", "..", then every child once in increasing hash order, which
	// is the children tree's order.
	file *dir = fx.open("ktest-kernfs-list", O_RDONLY | O_DIRECTORY);
	KTEST_EXPECT(!IS_ERR(dir));
	if (IS_ERR(dir)) {
		kobject_put(kobj);
		return;
	}
	auto *all = static_cast<listing *>(kzalloc(sizeof(listing), GFP_KERNEL));
	all->ctx.actor = take_entry;
	all->budget = 40;
	KTEST_EXPECT_EQ(iterate_dir(dir, &all->ctx), 0);
	KTEST_EXPECT_EQ(all->count, N + 2);
	KTEST_EXPECT_STREQ(all->names[0], ".");
	KTEST_EXPECT_STREQ(all->names[1], "..");
	rbtree_node *rb = rb_first(&kobj->node->dir.children);
	for (int i = 2; i < all->count; i++, rb = rb_next(rb)) {
		kernfs_node *kn = rb_entry(rb, kernfs_node, rb);
		KTEST_EXPECT_STREQ(all->names[i], kn->name);
		KTEST_EXPECT_EQ(all->positions[i], s64(kn->hash));
		if (i > 2)
			KTEST_EXPECT(all->positions[i] > all->positions[i - 1]);
	}
	KTEST_EXPECT_EQ(dir->pos, s64(KERNFS_POS_END));
	sysfs_mount_fixture::close(dir);

	// Cut short after the fourth child: the fifth is remembered. Removing it and an entry
	// already listed, and adding one, must neither repeat nor lose anything.
	dir = fx.open("ktest-kernfs-list", O_RDONLY | O_DIRECTORY);
	auto *part = static_cast<listing *>(kzalloc(sizeof(listing), GFP_KERNEL));
	part->ctx.actor = take_entry;
	part->budget = 6;
	KTEST_EXPECT_EQ(iterate_dir(dir, &part->ctx), 0);
	KTEST_EXPECT_EQ(part->count, 6);
	const char *resume = all->names[6];
	const char *listed = all->names[3];
	KTEST_EXPECT_EQ(kernfs_remove_child(kobj->node, resume, nullptr), 0);
	KTEST_EXPECT_EQ(kernfs_remove_child(kobj->node, listed, nullptr), 0);
	kernfs_node *late = plain_file(kobj->node, "kilo");
	KTEST_EXPECT(!IS_ERR(late));
	// The rest, two entries per call.
	for (int calls = 0; calls < 10 && dir->pos != KERNFS_POS_END; calls++) {
		part->budget = 2;
		KTEST_EXPECT_EQ(iterate_dir(dir, &part->ctx), 0);
	}
	KTEST_EXPECT_EQ(dir->pos, s64(KERNFS_POS_END));
	KTEST_EXPECT_EQ(times_listed(*part, resume), 0);
	for (int i = 2; i < N + 2; i++)
		if (strcmp(all->names[i], resume))
			KTEST_EXPECT_EQ(times_listed(*part, all->names[i]), 1);
	// "kilo" is listed exactly when its hash lies beyond the resume position.
	const bool kilo_ahead = s64(late->hash) > all->positions[6];
	KTEST_EXPECT_EQ(times_listed(*part, "kilo"), kilo_ahead ? 1 : 0);
	KTEST_EXPECT_EQ(part->count, N + 2 - 1 + (kilo_ahead ? 1 : 0));
	for (int i = 3; i < part->count; i++)
		KTEST_EXPECT(part->positions[i] > part->positions[i - 1]);
	sysfs_mount_fixture::close(dir);
	kfree(part);
	kfree(all);
	kobject_put(kobj);
}

KTEST(kernfs, names_tags_paths_and_renames)
{
	kobject *kobj = kobject_create_and_add("ktest-kernfs-names", nullptr);
	KTEST_ASSERT(kobj);
	kernfs_node *top = kobj->node;

	kernfs_node *a = plain_file(top, "a");
	KTEST_EXPECT(!IS_ERR(a));
	KTEST_EXPECT_EQ(PTR_ERR(plain_file(top, "a")), -EEXIST);
	KTEST_EXPECT_EQ(PTR_ERR(kernfs_dir_create(top, "a", 0755, nullptr, nullptr)), -EEXIST);

	// In a namespaced directory the tag is part of the name.
	kernfs_node *tagged = kernfs_dir_create(top, "tagged", 0755, nullptr, nullptr);
	KTEST_EXPECT(!IS_ERR(tagged));
	kernfs_enable_ns(tagged);
	const void *one = reinterpret_cast<const void *>(1);
	const void *two = reinterpret_cast<const void *>(2);
	KTEST_EXPECT(!IS_ERR(plain_file(tagged, "eth0", one)));
	KTEST_EXPECT(!IS_ERR(plain_file(tagged, "eth0", two)));
	KTEST_EXPECT_EQ(PTR_ERR(plain_file(tagged, "eth0", two)), -EEXIST);

	// Paths end at the buffer's last byte; too short a buffer gives null and "".
	char buf[32];
	KTEST_EXPECT_STREQ(kernfs_path(sysfs_root_node(), buf, sizeof buf), "/");
	KTEST_EXPECT_STREQ(kernfs_path(tagged, buf, sizeof buf), "/ktest-kernfs-names/tagged");
	char shorter[8];
	memset(shorter, 'x', sizeof shorter);
	KTEST_EXPECT(!kernfs_path(tagged, shorter, sizeof shorter));
	KTEST_EXPECT_EQ(shorter[0], '\0');

	// A rename to the same place is a no-op; onto a sibling it fails and changes nothing.
	kernfs_node *b = plain_file(top, "b");
	KTEST_EXPECT(!IS_ERR(b));
	KTEST_EXPECT_EQ(kernfs_node_rename(a, top, "a", nullptr), 0);
	KTEST_EXPECT_EQ(kernfs_node_rename(a, top, "b", nullptr), -EEXIST);
	KTEST_EXPECT_STREQ(a->name, "a");
	kernfs_node *found = kernfs_find_and_get(top, "a");
	KTEST_EXPECT(found == a);
	kernfs_put(found);
	// A move takes the node to the new parent, whose directory count rises.
	const u32 subdirs = top->dir.subdirs;
	KTEST_EXPECT_EQ(kernfs_node_rename(a, tagged, "moved", one), 0);
	KTEST_EXPECT(!kernfs_find_and_get(top, "a"));
	found = kernfs_find_and_get_ns(tagged, "moved", one);
	KTEST_EXPECT(found == a);
	kernfs_put(found);
	KTEST_EXPECT_EQ(top->dir.subdirs, subdirs);
	KTEST_EXPECT_EQ(kernfs_node_rename(sysfs_root_node(), top, "x", nullptr), -EINVAL);
	// A renamed node owns its new name, whatever the caller passed.
	KTEST_EXPECT(!in_image_rodata(a->name));

	// A name from the caller's memory is the node's own copy; one of the image's own
	// strings is kept as it is.
	char made[8] = "made";
	kernfs_node *copied = kernfs_dir_create(top, made, 0755, nullptr, nullptr);
	KTEST_ASSERT(!IS_ERR(copied));
	memcpy(made, "gone", 5);
	KTEST_EXPECT_STREQ(copied->name, "made");
	found = kernfs_find_and_get(top, "made");
	KTEST_EXPECT(found == copied);
	kernfs_put(found);
	static const char fixed[] = "fixed";
	kernfs_node *kept = kernfs_dir_create(top, fixed, 0755, nullptr, nullptr);
	KTEST_ASSERT(!IS_ERR(kept));
	KTEST_EXPECT(kept->name == fixed);
	// Renaming both frees the copy and leaves the image's string alone.
	KTEST_EXPECT_EQ(kernfs_node_rename(copied, top, fixed + 1, nullptr), 0);
	KTEST_EXPECT_EQ(kernfs_node_rename(kept, top, made, nullptr), 0);
	KTEST_EXPECT_STREQ(fixed, "fixed");
	KTEST_EXPECT_STREQ(kept->name, "gone");
	kobject_put(kobj);
}

namespace {

// A file that records what reaches its write callback and fails on request.
struct write_log {
	size_t len;
	char head[8];
	bool nul_after;
	ssize_t result;		// 0: the length
	int calls;
} wlog;

ssize_t
logged_write(kernfs_open_handle *, char *buf, size_t len, s64)
{
	wlog.calls++;
	wlog.len = len;
	memcpy(wlog.head, buf, sizeof wlog.head);
	wlog.nul_after = buf[len] == '\0';
	return wlog.result ? wlog.result : ssize_t(len);
}

ssize_t
page_read(kernfs_open_handle *, char *buf, size_t len, s64)
{
	memset(buf, 'r', len);
	return ssize_t(len);
}

const kernfs_file_callbacks page_callbacks = {
	.read = page_read,
	.write = logged_write,
};
const kernfs_file_callbacks atomic_callbacks = {
	.atomic_write_len = 64,
	.write = logged_write,
};

} // namespace

KTEST(kernfs, writes_take_one_page_or_the_atomic_length_whole)
{
	sysfs_mount_fixture fx;
	kobject *kobj = kobject_create_and_add("ktest-kernfs-io", nullptr);
	KTEST_EXPECT(fx.m && kobj);
	if (!fx.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	KTEST_EXPECT(!IS_ERR(kernfs_file_create(kobj->node, "page", 0644, 0, &page_callbacks,
						nullptr, nullptr, false)));
	KTEST_EXPECT(!IS_ERR(kernfs_file_create(kobj->node, "atomic", 0200, 0, &atomic_callbacks,
						nullptr, nullptr, false)));
	auto *big = static_cast<char *>(kmalloc(5000, GFP_KERNEL));
	memset(big, 'w', 5000);

	file *f = fx.open("ktest-kernfs-io/page", O_RDWR);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		const struct {
			size_t count;
			ssize_t callback_result;
			ssize_t result;
			size_t reached;
		} writes[] = {
			{5000, 0, 4096, 4096},		// one page per call
			{3, 0, 3, 3},
			{3, -EIO, -EIO, 3},		// and the position stays
		};
		for (const auto &w : writes) {
			wlog = {};
			wlog.result = w.callback_result;
			const s64 before = f->pos;
			KTEST_EXPECT_EQ(vfs_write(f, user_ptr<const char>(uintptr_t(big)), w.count,
						  &f->pos),
					w.result);
			KTEST_EXPECT_EQ(wlog.len, w.reached);
			KTEST_EXPECT(wlog.nul_after);
			KTEST_EXPECT_EQ(f->pos, before + (w.result > 0 ? w.result : 0));
		}
		KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(f, big, 5000, 0), 4096);
		KTEST_EXPECT_EQ(big[4095], 'r');
		sysfs_mount_fixture::close(f);
	}

	f = fx.open("ktest-kernfs-io/atomic", O_WRONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		memset(big, 'a', 65);
		wlog = {};
		KTEST_EXPECT_EQ(sysfs_mount_fixture::write_at(f, big, 65, 0), -E2BIG);
		KTEST_EXPECT_EQ(wlog.calls, 0);
		KTEST_EXPECT_EQ(sysfs_mount_fixture::write_at(f, big, 64, 0), 64);
		KTEST_EXPECT_EQ(wlog.calls, 1);
		KTEST_EXPECT_EQ(wlog.len, 64u);
		sysfs_mount_fixture::close(f);
	}
	kfree(big);
	kobject_put(kobj);
}

namespace {

int
one_line(seq_file *sf, void *)
{
	return seq_puts(sf, "v\n");
}

const kernfs_file_callbacks seq_callbacks = {
	.seq_show = one_line,
};

constexpr unsigned POLL_SAME = 0x45;
constexpr unsigned POLL_CHANGED = 0x4f;

} // namespace

KTEST(kernfs, poll_reports_a_change_until_the_next_read)
{
	sysfs_mount_fixture fx;
	kobject *kobj = kobject_create_and_add("ktest-kernfs-poll", nullptr);
	KTEST_EXPECT(fx.m && kobj);
	if (!fx.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	kernfs_node *kn = kernfs_file_create(kobj->node, "state", 0444, 4096, &seq_callbacks,
					     nullptr, nullptr, false);
	KTEST_EXPECT(!IS_ERR(kn));
	file *f = fx.open("ktest-kernfs-poll/state", O_RDONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (IS_ERR(f)) {
		kobject_put(kobj);
		return;
	}
	char buf[8];
	KTEST_EXPECT_EQ(f->ops->poll(f, nullptr), POLL_CHANGED);	// never read yet
	KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(f, buf, sizeof buf, 0), 2);
	KTEST_EXPECT_EQ(f->ops->poll(f, nullptr), POLL_SAME);

	// Two notifications before the work runs count as one change.
	const int event = atomic_read(&kn->file.open->event);
	kernfs_notify(kn);
	kernfs_notify(kn);
	KTEST_EXPECT_EQ(f->ops->poll(f, nullptr), POLL_SAME);		// not yet delivered
	flush_scheduled_work();
	KTEST_EXPECT_EQ(atomic_read(&kn->file.open->event), event + 1);
	KTEST_EXPECT_EQ(f->ops->poll(f, nullptr), POLL_CHANGED);
	KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(f, buf, sizeof buf, 0), 2);
	KTEST_EXPECT_EQ(f->ops->poll(f, nullptr), POLL_SAME);

	// A removed file reports a change, and its reads find no node.
	kernfs_node_remove(kn);
	KTEST_EXPECT_EQ(f->ops->poll(f, nullptr), POLL_CHANGED);
	KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(f, buf, sizeof buf, 0), -ENODEV);
	sysfs_mount_fixture::close(f);
	kobject_put(kobj);
}

namespace {

int
fault_ok(vm_area_struct *, vma_fault_request *)
{
	return 0;
}

void
close_nothing(vm_area_struct *)
{
}

const vma_operations first_ops = {.fault = fault_ok};
const vma_operations second_ops = {.fault = fault_ok};
const vma_operations closing_ops = {.close = close_nothing, .fault = fault_ok};
const vma_operations *offered;

int
offer_ops(kernfs_open_handle *, vm_area_struct *vma)
{
	vma->vm_ops = offered;
	return 0;
}

const kernfs_file_callbacks mapped_callbacks = {
	.read = page_read,
	.mmap = offer_ops,
};

// The result of mmap on f when the owner offers ops.
int
map_with(file *f, vm_area_struct *vma, const vma_operations *ops)
{
	memset(vma, 0, sizeof *vma);
	vma->vm_file = f;
	offered = ops;
	return f->ops->mmap(f, vma);
}

} // namespace

KTEST(kernfs, mappings_wrap_one_set_of_operations_and_die_with_the_node)
{
	sysfs_mount_fixture fx;
	kobject *kobj = kobject_create_and_add("ktest-kernfs-mmap", nullptr);
	KTEST_EXPECT(fx.m && kobj);
	if (!fx.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	kernfs_node *kn = kernfs_file_create(kobj->node, "window", 0600, 4096, &mapped_callbacks,
					     nullptr, nullptr, false);
	KTEST_EXPECT(!IS_ERR(kn));
	file *f = fx.open("ktest-kernfs-mmap/window", O_RDWR);
	file *g = fx.open("ktest-kernfs-mmap/window", O_RDWR);
	KTEST_EXPECT(!IS_ERR(f) && !IS_ERR(g));
	if (IS_ERR(f) || IS_ERR(g)) {
		kobject_put(kobj);
		return;
	}
	vm_area_struct vma, other;
	vma_fault_request request = {};
	KTEST_EXPECT_EQ(map_with(f, &vma, &first_ops), 0);
	KTEST_EXPECT(vma.vm_ops && vma.vm_ops != &first_ops);
	KTEST_EXPECT_EQ(vma.vm_ops->fault(&vma, &request), 0);
	KTEST_EXPECT_EQ(map_with(f, &other, &first_ops), 0);
	KTEST_EXPECT_EQ(map_with(f, &other, &second_ops), -EINVAL);
	KTEST_EXPECT_EQ(map_with(g, &other, &closing_ops), -EINVAL);

	kernfs_node_remove(kn);
	KTEST_EXPECT_EQ(vma.vm_ops->fault(&vma, &request), int(FAULT_RES_SIGBUS));
	KTEST_EXPECT_EQ(map_with(f, &other, &first_ops), -ENODEV);
	sysfs_mount_fixture::close(g);
	sysfs_mount_fixture::close(f);
	kobject_put(kobj);
}

KTEST(kernfs, mounts_share_one_superblock_and_dentries_follow_the_nodes)
{
	sysfs_mount_fixture fx, again;
	kobject *kobj = kobject_create_and_add("ktest-kernfs-dentry", nullptr);
	KTEST_EXPECT(fx.m && again.m && kobj);
	if (!fx.m || !again.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	KTEST_EXPECT(fx.m->sb == again.m->sb);
	kernfs_node *kn = plain_file(kobj->node, "before");
	KTEST_EXPECT(!IS_ERR(kn));
	path held = {};
	KTEST_EXPECT_EQ(fx.lookup("ktest-kernfs-dentry/before", &held), 0);
	if (IS_ERR(kn) || !held.dentry) {
		kobject_put(kobj);
		return;
	}
	dentry *d = held.dentry;
	KTEST_EXPECT_EQ(d->ops->revalidate(d, 0), 1);
	KTEST_EXPECT_EQ(kernfs_node_rename(kn, kobj->node, "after", nullptr), 0);
	KTEST_EXPECT_EQ(d->ops->revalidate(d, 0), 0);	// renamed: walk again
	path p = {};
	KTEST_EXPECT_EQ(fx.lookup("ktest-kernfs-dentry/before", &p), -ENOENT);
	KTEST_EXPECT_EQ(fx.lookup("ktest-kernfs-dentry/after", &p), 0);
	if (p.dentry) {
		KTEST_EXPECT(kernfs_dentry_node(p.dentry) == kn);
		path_put(&p);
	}

	// Extended attributes: only "trusted." names are kept.
	const struct {
		const char *name;
		int result;
	} xattrs[] = {
		{"trusted.mark", 0},
		{"security.label", -EOPNOTSUPP},
		{"user.note", -EINVAL},
	};
	for (const auto &x : xattrs)
		KTEST_EXPECT_EQ(kernfs_iop_setxattr(d, x.name, "v", 1, 0), x.result);
	char list[32] = {};
	KTEST_EXPECT_EQ(kernfs_iop_listxattr(d, list, sizeof list), long(sizeof "trusted.mark"));
	KTEST_EXPECT_STREQ(list, "trusted.mark");
	char value[4] = {};
	KTEST_EXPECT_EQ(kernfs_iop_getxattr(d, "trusted.mark", value, sizeof value), 1);
	KTEST_EXPECT_EQ(value[0], 'v');
	path_put(&held);
	kobject_put(kobj);
}

KTEST(kernfs, link_targets_are_relative_to_the_links_directory)
{
	kobject *kobj = kobject_create_and_add("ktest-kernfs-links", nullptr);
	KTEST_ASSERT(kobj);
	kernfs_node *top = kobj->node;
	auto dir = [](kernfs_node *parent, const char *name) {
		kernfs_node *kn = kernfs_dir_create(parent, name, 0755, nullptr, nullptr);
		return IS_ERR(kn) ? nullptr : kn;
	};
	kernfs_node *net_class = dir(dir(top, "class"), "net");
	kernfs_node *devices = dir(top, "devices");
	kernfs_node *platform = dir(devices, "platform");
	kernfs_node *eth0 = dir(dir(dir(platform, "eth"), "net"), "eth0");
	KTEST_EXPECT(net_class && eth0);
	if (!net_class || !eth0) {
		kobject_put(kobj);
		return;
	}
	const struct {
		kernfs_node *link_dir;
		kernfs_node *target;
		const char *text;
	} cases[] = {
		{net_class, eth0, "../../devices/platform/eth/net/eth0"},
		{top, devices, "devices"},
		{platform, top, "../../../ktest-kernfs-links"},
	};
	auto *page = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	for (const auto &c : cases) {
		memset(page, 0, 4096);
		KTEST_EXPECT_EQ(kernfs_link_target_path(c.link_dir, c.target, page), 0);
		KTEST_EXPECT_STREQ(page, c.text);
	}
	kernfs_node *link = kernfs_link_create(net_class, "eth0", eth0);
	KTEST_EXPECT(!IS_ERR(link) && link->link.target == eth0);
	kfree(page);
	kobject_put(kobj);
}

} // namespace kernel
