// Extended attributes on a RAM flash mounted read-write at /jx: set, get, list and remove
// with their refusals, datums shared between inodes, what a new mount rebuilds from the
// nodes (with and without summaries, and with damaged nodes), and the collector's
// rewriting of datums and references.
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/xattr.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/time/timer.h>
#include <ktest/mtd_ram_fixture.h>
#include <ktest/namei_test_fixture.h>
#include <uapi/fs/fcntl.h>

#include "../host_image_fixture.h"
#include "../jffs2_internal.h"
#include "../mount_test_fixture.h"
#include "../scan/summary.h"
#include "../super.h"
#include "xattr.h"

namespace kernel {

namespace {

constexpr u32 XATTR_TEST_BLOCKS = 8;

// The flash, registered as an MTD device and mounted at /jx. Cases run in process 1, a
// kernel thread, so kernel names pass as user names.
struct jffs2_xattr_fs {
	ram_flash flash;
	bool added = false;
	bool mounted = false;

	jffs2_xattr_fs()
	{
		u32 size = XATTR_TEST_BLOCKS * HOST_IMAGE_BLOCK;
		if (!flash.init("ktest-jffs2-xattr", size, HOST_IMAGE_BLOCK))
			return;
		memset(flash.data, 0xff, size);
		added = mtd_device_add(&flash.mtd) == 0;
		mounted = added && !sys_mkdir(uname("/jx"), 0755) && !mount();
	}
	~jffs2_xattr_fs()
	{
		if (mounted)
			unmount();
		(void)sys_rmdir(uname("/jx"));
		if (added)
			(void)mtd_device_remove(&flash.mtd);
	}

	int
	mount(u32 flags = 0)
	{
		return mount_request("mtd:ktest-jffs2-xattr", uname("/jx"), "jffs2", flags, nullptr);
	}

	// True when unmounted and the flash let go.
	bool
	unmount()
	{
		mounted = jffs2_test_umount("/jx", &flash.mtd) != 0;
		return !mounted && !flash.mtd.use_count;
	}

	bool
	remount(u32 flags = 0)
	{
		mounted = unmount() && !mount(flags);
		return mounted;
	}

	host_image image() const { return {"flash", flash.data, flash.data + flash.mtd.size}; }
};

template <typename T>
user_ptr<T>
uptr(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

int
xset_bytes(const char *name, const char *key, const void *value, size_t size, int flags = 0)
{
	return int(sys_lsetxattr(uname(name), uname(key), uptr(value), size, flags));
}

int
xset(const char *name, const char *key, const char *text, int flags = 0)
{
	return xset_bytes(name, key, text, strlen(text), flags);
}

long
xget(const char *name, const char *key, void *buf, size_t size)
{
	return sys_lgetxattr(uname(name), uname(key), uptr(buf), size);
}

int
xremove(const char *name, const char *key)
{
	return int(sys_lremovexattr(uname(name), uname(key)));
}

long
xlist(const char *name, char *buf, size_t size)
{
	return sys_llistxattr(uname(name), uptr(buf), size);
}

// The value as text, "-<errno>" when the get fails.
const char *
value_of(const char *name, const char *key)
{
	static char buf[64];
	long n = xget(name, key, buf, sizeof buf - 1);
	if (n < 0) {
		buf[0] = '-';
		buf[1] = char('0' + (-n) / 10);
		buf[2] = char('0' + (-n) % 10);
		n = 3;
	}
	buf[n] = 0;
	return buf;
}

bool
make_file(const char *name)
{
	long fd = sys_open(uname(name), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return false;
	(void)sys_close(unsigned(fd));
	return true;
}

inode *
inode_at(const char *name)
{
	dentry *d = namei_fixture::at(name, 0);
	return IS_ERR(d) ? nullptr : d->inode;
}

jffs2_mount_state *
mount_state()
{
	inode *root = inode_at("/jx");
	return root ? jffs2_mount_of(root->sb) : nullptr;
}

// The reference of the inode at name whose datum is named key (without prefix), or null.
jffs2_xattr_ref *
ref_of(const char *name, const char *key)
{
	inode *node = inode_at(name);
	if (!node || jffs2_inode_xattr_check(mount_state(), jffs2_state_of(node)->inocache))
		return nullptr;
	for (jffs2_xattr_ref *ref = jffs2_state_of(node)->inocache->xref; ref; ref = ref->next)
		if (ref->xd->xname && !strcmp(ref->xd->xname, key))
			return ref;
	return nullptr;
}

// The datum nodes on flash named key.
template <typename Visit>
u32
datum_nodes(const host_image &image, const char *key, Visit visit)
{
	u32 n = 0;
	host_image_walk(image, [&](u32 at, const jffs2_node_header &header) {
		auto rx = reinterpret_cast<const jffs2_xattr_node *>(image.start + at);
		if (header.nodetype == JFFS2_NODETYPE_XATTR && rx->name_len == strlen(key) &&
		    !memcmp(rx + 1, key, rx->name_len)) {
			n++;
			visit(rx);
		}
	});
	return n;
}

u32
datum_nodes(const host_image &image, const char *key)
{
	return datum_nodes(image, key, [](const jffs2_xattr_node *) {});
}

} // namespace

KTEST(jffs2_xattr, set_get_list_remove_and_their_refusals)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f"));
	const struct {
		int op;	// 0 set, 1 remove
		const char *key, *value;
		int flags;
		int want;
	} ops[] = {
		{0, "user.a", "1", XATTR_CREATE, 0},
		{0, "user.a", "2", XATTR_CREATE, -EEXIST},
		{0, "user.b", "x", XATTR_REPLACE, -ENODATA},
		{0, "user.a", "22", XATTR_REPLACE, 0},
		{0, "user.", "x", 0, -EINVAL},
		{0, "trusted.t", "tv", 0, 0},
		{0, "user.e", "", 0, 0},
		{0, "security.s", "x", 0, -EOPNOTSUPP},
		{1, "user.b", nullptr, 0, -ENODATA},
		{0, "user.gone", "soon", 0, 0},
		{1, "user.gone", nullptr, 0, 0},
	};
	for (const auto &t : ops)
		KTEST_EXPECT_EQ(t.op ? xremove("/jx/f", t.key) : xset("/jx/f", t.key, t.value, t.flags),
				t.want);
	// A value no erase block can hold (from the heap: the test image's static memory is
	// what keeps the board's largest page blocks whole).
	char *huge = static_cast<char *>(kzalloc(XATTR_SIZE_MAX - 1, GFP_KERNEL));
	KTEST_EXPECT(huge);
	if (huge)
		KTEST_EXPECT_EQ(xset_bytes("/jx/f", "user.huge", huge, XATTR_SIZE_MAX - 1), -ERANGE);
	kfree(huge);

	char buf[64];
	KTEST_EXPECT_EQ(xget("/jx/f", "user.a", nullptr, 0), 2);
	KTEST_EXPECT_EQ(xget("/jx/f", "user.a", buf, 1), -ERANGE);
	KTEST_EXPECT_EQ(xget("/jx/f", "user.", buf, sizeof buf), -EINVAL);
	const char listed[] = "user.e\0trusted.t\0user.a";
	KTEST_EXPECT_EQ(xlist("/jx/f", nullptr, 0), long(sizeof listed));
	KTEST_EXPECT_EQ(xlist("/jx/f", buf, sizeof listed - 1), -ERANGE);
	KTEST_EXPECT_EQ(xlist("/jx/f", buf, sizeof buf), long(sizeof listed));
	KTEST_EXPECT(!memcmp(buf, listed, sizeof listed));

	for (int pass = 0; pass < 2; pass++) {
		KTEST_EXPECT_STREQ(value_of("/jx/f", "user.a"), "22");
		KTEST_EXPECT_STREQ(value_of("/jx/f", "user.e"), "");
		KTEST_EXPECT_STREQ(value_of("/jx/f", "trusted.t"), "tv");
		KTEST_EXPECT_STREQ(value_of("/jx/f", "user.gone"), "-61");
		KTEST_EXPECT_STREQ(value_of("/jx/f", "user.b"), "-61");
		if (!pass)
			KTEST_EXPECT(fs.remount());
	}
}

// Get and list only read: they go on while another reader holds xattr_sem. Unchecked: it
// tries for a write hold under its read hold on purpose.
KTEST(jffs2_xattr, get_and_list_share_the_semaphore) NO_THREAD_SAFETY_ANALYSIS
{
	jffs2_xattr_fs fs;
	KTEST_EXPECT(fs.mounted && make_file("/jx/f"));
	KTEST_EXPECT_EQ(xset("/jx/f", "user.k", "value"), 0);
	jffs2_mount_state *c = mount_state();
	if (!c)
		return;
	char buf[32];
	down_read(&c->xattr_sem);
	KTEST_EXPECT_EQ(xget("/jx/f", "user.k", buf, sizeof buf), 5);
	KTEST_EXPECT_EQ(xlist("/jx/f", buf, sizeof buf), long(sizeof "user.k"));
	KTEST_EXPECT(!down_write_trylock(&c->xattr_sem));
	up_read(&c->xattr_sem);
	KTEST_EXPECT(!rwsem_is_locked(&c->xattr_sem));
}

KTEST(jffs2_xattr, one_datum_serves_every_inode_with_the_same_pair)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f") && make_file("/jx/g"));
	KTEST_EXPECT_EQ(xset("/jx/f", "user.s", "same"), 0);
	KTEST_EXPECT_EQ(xset("/jx/g", "user.s", "same"), 0);
	KTEST_EXPECT_EQ(xset("/jx/g", "user.o", "own"), 0);
	KTEST_EXPECT_EQ(datum_nodes(fs.image(), "s"), 1u);
	for (int pass = 0; pass < 2; pass++) {
		jffs2_xattr_ref *rf = ref_of("/jx/f", "s"), *rg = ref_of("/jx/g", "s");
		KTEST_EXPECT(rf && rg && rf->xd == rg->xd);
		if (rf && rg && rf->xd == rg->xd)
			KTEST_EXPECT_EQ(atomic_read(&rf->xd->refcnt), 2);
		KTEST_EXPECT_STREQ(value_of("/jx/g", "user.s"), "same");
		if (!pass)
			KTEST_EXPECT(fs.remount());
	}
	// The removed inode's references go with it; the shared datum stays for the other.
	KTEST_EXPECT_EQ(sys_unlink(uname("/jx/g")), 0);
	jffs2_xattr_ref *rf = ref_of("/jx/f", "s");
	KTEST_EXPECT(rf);
	if (rf)
		KTEST_EXPECT_EQ(atomic_read(&rf->xd->refcnt), 1);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.s"), "same");
}

namespace {

u8 big_value[11000];

// Attributes big enough to fill an erase block, so that it is closed with a summary.
void
big_values_set(ktest_result *ktest_self, u32 count)
{
	for (u32 i = 0; i < sizeof big_value; i++)
		big_value[i] = u8(i * 7 + i / 251);
	char key[] = "user.big0";
	for (u32 i = 0; i < count; i++) {
		key[8] = char('0' + i);
		big_value[0] = u8(i);
		KTEST_EXPECT_EQ(xset_bytes("/jx/f", key, big_value, sizeof big_value), 0);
	}
}

bool
big_values_read(u32 count)
{
	static u8 buf[sizeof big_value];
	char key[] = "user.big0";
	for (u32 i = 0; i < count; i++) {
		key[8] = char('0' + i);
		big_value[0] = u8(i);
		if (xget("/jx/f", key, buf, sizeof buf) != long(sizeof buf) ||
		    memcmp(buf, big_value, sizeof buf))
			return false;
	}
	return true;
}

// The records of one node type in the summaries on flash.
u32
summary_records(const host_image &image, u16 nodetype)
{
	u32 n = 0;
	host_image_walk(image, [&](u32 at, const jffs2_node_header &header) {
		if (header.nodetype != JFFS2_NODETYPE_SUMMARY)
			return;
		auto sn = reinterpret_cast<const jffs2_summary_node *>(image.start + at);
		const u8 *rec = image.start + at + sizeof *sn;
		for (u32 i = 0; i < sn->sum_num; i++) {
			u16 type;
			memcpy(&type, rec, sizeof type);
			n += type == nodetype;
			u32 size = jffs2_sum_record_size(rec);
			if (!size)
				break;
			rec += size;
		}
	});
	return n;
}

} // namespace

KTEST(jffs2_xattr, values_come_back_from_nodes_and_from_summaries)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f"));
	// Replaced, removed and kept attributes in a block that stays open: a full scan.
	const struct {
		const char *name, *key, *value;
	} sets[] = {
		{"/jx/f", "user.r", "old"}, {"/jx/f", "user.r", "new"}, {"/jx/f", "user.d", "del"},
		{"/jx", "user.root", "top"}, {"/jx/f", "trusted.k", "kept"},
	};
	for (const auto &t : sets)
		KTEST_EXPECT_EQ(xset(t.name, t.key, t.value), 0);
	KTEST_EXPECT_EQ(xremove("/jx/f", "user.d"), 0);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.r"), "new");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.d"), "-61");
	KTEST_EXPECT_STREQ(value_of("/jx", "user.root"), "top");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "trusted.k"), "kept");

	// Six values of 11000 bytes close the first block with summaries; loading them all
	// passes the memory threshold, so datums are unloaded and loaded again on the way.
	big_values_set(ktest_self, 6);
	KTEST_EXPECT(big_values_read(6));
	KTEST_EXPECT(summary_records(fs.image(), JFFS2_NODETYPE_XATTR) >= 5);
	KTEST_EXPECT(summary_records(fs.image(), JFFS2_NODETYPE_XREF) >= 5);
	KTEST_EXPECT(fs.remount());
	jffs2_mount_state *c = mount_state();
	KTEST_EXPECT(big_values_read(6));
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.r"), "new");
	// All six stay loaded only if nothing is ever reclaimed.
	KTEST_EXPECT(c && c->xdatum_mem_usage < 2 * c->xdatum_mem_threshold);
	if (c) {
		mutex_lock(&c->alloc_sem);
		KTEST_EXPECT_EQ(jffs2_xattr_verify_unchecked(c), 1);
		mutex_unlock(&c->alloc_sem);
	}
}

KTEST(jffs2_xattr, damaged_datums_are_left_out_at_mount)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f"));
	const char *keys[] = {"user.good", "user.badvalue", "user.badnode"};
	for (const char *key : keys)
		KTEST_EXPECT_EQ(xset("/jx/f", key, "v"), 0);
	KTEST_EXPECT(fs.unmount());
	host_image image = fs.image();
	// A value byte (caught by the data CRC at load) and a record byte (caught by the node
	// CRC at the scan).
	KTEST_EXPECT_EQ(datum_nodes(image, "badvalue", [](const jffs2_xattr_node *rx) {
		const_cast<u8 *>(reinterpret_cast<const u8 *>(rx + 1))[rx->name_len + 1] &= 0x0f;
	}), 1u);
	KTEST_EXPECT_EQ(datum_nodes(image, "badnode", [](const jffs2_xattr_node *rx) {
		const_cast<jffs2_xattr_node *>(rx)->xprefix = 0;
	}), 1u);
	u32 mark = ktest_log_mark();
	fs.mounted = !fs.mount();
	KTEST_EXPECT(fs.mounted);
	KTEST_EXPECT(ktest_logged_since(mark, "jffs2_scan_xattr_node: node CRC failed"));
	const char listed[] = "user.good";
	char buf[64];
	KTEST_EXPECT_EQ(xlist("/jx/f", buf, sizeof buf), long(sizeof listed));
	KTEST_EXPECT(ktest_logged_since(mark, "node CRC failed (JFFS2_NODETYPE_XATTR)"));
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.good"), "v");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.badvalue"), "-61");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.badnode"), "-61");
}

KTEST(jffs2_xattr, the_collector_rewrites_datums_and_references)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f"));
	KTEST_EXPECT_EQ(xset("/jx/f", "user.gc", "moved"), 0);
	KTEST_EXPECT_EQ(xset("/jx/f", "user.dead", "x"), 0);
	jffs2_mount_state *c = mount_state();
	jffs2_xattr_ref *ref = ref_of("/jx/f", "gc");
	KTEST_ASSERT(c && ref);
	// A removed attribute leaves a dead reference with two nodes: the dead copy is
	// rewritten, so the removal is not undone when the older live node outlives it.
	jffs2_xattr_ref *dead = ref_of("/jx/f", "dead");
	KTEST_EXPECT_EQ(xremove("/jx/f", "user.dead"), 0);
	jffs2_xattr_datum *xd = ref->xd;
	jffs2_node_ref *old_datum = xd->node, *old_ref = ref->node, *old_dead = dead->node;
	u32 seqno = ref->xseqno;
	mutex_lock(&c->alloc_sem);
	KTEST_EXPECT_EQ(jffs2_garbage_collect_xattr_datum(c, xd, old_datum), 0);
	KTEST_EXPECT_EQ(jffs2_garbage_collect_xattr_ref(c, ref, old_ref), 0);
	KTEST_EXPECT_EQ(jffs2_garbage_collect_xattr_ref(c, dead, old_dead), 0);
	mutex_unlock(&c->alloc_sem);
	KTEST_EXPECT(xd->node != old_datum && ref_obsolete(old_datum));
	KTEST_EXPECT(ref->node != old_ref && ref_obsolete(old_ref) && ref->xseqno > seqno);
	KTEST_EXPECT(dead->node != old_dead && ref_obsolete(old_dead));
	KTEST_EXPECT(dead->xseqno & XREF_DELETE_MARKER);
	KTEST_EXPECT_EQ(datum_nodes(fs.image(), "gc"), 2u);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.gc"), "moved");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.dead"), "-61");
}

// Replacing one attribute over and over writes many times the flash's size: the collector
// has to move live datums and references and erase blocks whose datums died.
KTEST(jffs2_xattr, replacing_values_past_the_flash_size_keeps_the_newest)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f"));
	KTEST_EXPECT_EQ(xset("/jx/f", "user.still", "here"), 0);
	static u8 value[4000];
	u32 erases = 0;
	for (u32 round = 0; round < 200; round++) {
		memset(value, int(round), sizeof value);
		int err = xset_bytes("/jx/f", "user.v", value, sizeof value);
		KTEST_EXPECT_EQ(err, 0);
		if (err)
			break;
		erases = u32(fs.flash.erases);
	}
	KTEST_EXPECT(erases > XATTR_TEST_BLOCKS);
	// Erased blocks took their dead datums and references with them: no more are left
	// than the flash can hold.
	jffs2_mount_state *c = mount_state();
	u32 dead_datums = 0, dead_refs = 0;
	list_link *pos;
	list_for_each(pos, &c->xattr_dead_list)
		dead_datums++;
	for (jffs2_xattr_ref *ref = c->xref_dead_list; ref; ref = ref->next)
		dead_refs++;
	u32 flash_bytes = XATTR_TEST_BLOCKS * HOST_IMAGE_BLOCK;
	KTEST_EXPECT(dead_datums < flash_bytes / sizeof value);
	KTEST_EXPECT(dead_refs < flash_bytes / jffs2_pad(sizeof(jffs2_xref_node)));
	for (int pass = 0; pass < 2; pass++) {
		static u8 buf[sizeof value];
		KTEST_EXPECT_EQ(xget("/jx/f", "user.v", buf, sizeof buf), long(sizeof buf));
		KTEST_EXPECT(!memcmp(buf, value, sizeof buf));
		KTEST_EXPECT_STREQ(value_of("/jx/f", "user.still"), "here");
		if (!pass)
			KTEST_EXPECT(fs.remount());
	}
}

namespace {

// Clears every node of the removed inode ino, named name, as if its blocks had been
// erased and rewritten, leaving its reference nodes behind.
void
inode_nodes_wipe(const host_image &image, u32 ino, const char *name)
{
	host_image_walk(image, [&](u32 at, const jffs2_node_header &header) {
		u8 *node = const_cast<u8 *>(image.start) + at;
		auto ri = reinterpret_cast<const jffs2_raw_inode *>(node);
		auto rd = reinterpret_cast<const jffs2_raw_dirent *>(node);
		bool mine = (header.nodetype == JFFS2_NODETYPE_INODE && ri->ino == ino) ||
			    (header.nodetype == JFFS2_NODETYPE_DIRENT &&
			     rd->nsize == strlen(name) && !memcmp(rd + 1, name, rd->nsize));
		if (mine)
			memset(node, 0, jffs2_pad(header.totlen));
	});
}

} // namespace

// A reference outliving its inode must not attach to a new inode that gets its number.
KTEST(jffs2_xattr, a_stale_reference_does_not_reach_a_new_inode)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f") && make_file("/jx/g"));
	// f keeps the datum alive.
	KTEST_EXPECT_EQ(xset("/jx/f", "user.a", "x"), 0);
	KTEST_EXPECT_EQ(xset("/jx/g", "user.a", "x"), 0);
	inode *g = inode_at("/jx/g");
	u32 ino = g ? g->ino : 0;
	KTEST_EXPECT_EQ(sys_unlink(uname("/jx/g")), 0);
	KTEST_EXPECT(fs.unmount());
	inode_nodes_wipe(fs.image(), ino, "g");
	fs.mounted = !fs.mount();
	KTEST_EXPECT(fs.mounted && make_file("/jx/h"));
	inode *h = inode_at("/jx/h");
	KTEST_EXPECT(h && h->ino > ino);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/h", "user.a"), "-61");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.a"), "x");
}

// After a new mount an inode may still carry a replaced reference beside its successor;
// the collector moving the old one must not let it outrank the newer at the next mount.
namespace {

// Refuses to write dead copies of references, as a power cut right after the new reference
// would leave the flash: the replaced reference still valid beside it.
int
dead_refs_refused(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	jffs2_xref_node rr;
	if (len == sizeof rr) {
		memcpy(&rr, buf, sizeof rr);
		if (rr.header.nodetype == JFFS2_NODETYPE_XREF && (rr.seqno & XREF_DELETE_MARKER)) {
			*retlen = 0;
			return -EIO;
		}
	}
	return ram_flash::write(mtd, to, len, retlen, buf);
}

} // namespace

KTEST(jffs2_xattr, a_replaced_reference_moved_by_the_collector_stays_replaced)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f"));
	KTEST_EXPECT_EQ(xset("/jx/f", "user.r", "old"), 0);
	fs.flash.mtd.ops.write = dead_refs_refused;
	KTEST_EXPECT_EQ(xset("/jx/f", "user.r", "new"), 0);
	fs.flash.mtd.ops.write = ram_flash::write;
	// Read-only, so that no collector thread checks the inode first.
	KTEST_EXPECT(fs.remount(MOUNT_RDONLY));
	inode *f = inode_at("/jx/f");
	jffs2_inode_cache *ic = f ? jffs2_state_of(f)->inocache : nullptr;
	// Both references are bound again; the one with the lower sequence number is the old.
	jffs2_xattr_ref *old = ic ? ic->xref : nullptr;
	for (jffs2_xattr_ref *ref = old; ref; ref = ref->next)
		if (ref->xseqno < old->xseqno)
			old = ref;
	KTEST_ASSERT(old);
	KTEST_EXPECT(old->next != old && ic->xref->next);
	jffs2_mount_state *c = mount_state();
	mutex_lock(&c->alloc_sem);
	KTEST_EXPECT_EQ(jffs2_garbage_collect_xattr_ref(c, old, old->node), 0);
	mutex_unlock(&c->alloc_sem);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.r"), "new");
}

// A root with attributes and no entries has no node of its own: evicting it at the unmount
// must keep its inode cache, which holds the references.
KTEST(jffs2_xattr, an_empty_root_keeps_its_attributes_across_unmount)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT_EQ(xset("/jx", "user.top", "v"), 0);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx", "user.top"), "v");
}

// An attribute removed and set again to the same value leaves a dead reference beside a
// live one of the same inode and datum; the collector moving the dead one must not let it
// outrank the live one at the next mount.
KTEST(jffs2_xattr, a_moved_removal_does_not_undo_a_later_set)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f") && make_file("/jx/g"));
	// g keeps the datum alive, so that f's new reference shares it.
	KTEST_EXPECT_EQ(xset("/jx/f", "user.a", "w"), 0);
	KTEST_EXPECT_EQ(xset("/jx/g", "user.a", "w"), 0);
	jffs2_xattr_ref *dead = ref_of("/jx/f", "a");
	KTEST_EXPECT_EQ(xremove("/jx/f", "user.a"), 0);
	KTEST_EXPECT_EQ(xset("/jx/f", "user.a", "w"), 0);
	jffs2_xattr_ref *live = ref_of("/jx/f", "a");
	jffs2_mount_state *c = mount_state();
	KTEST_ASSERT(c && dead && live);
	KTEST_EXPECT(live->xd->xid == dead->xid);
	mutex_lock(&c->alloc_sem);
	KTEST_EXPECT_EQ(jffs2_garbage_collect_xattr_ref(c, dead, dead->node), 0);
	mutex_unlock(&c->alloc_sem);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.a"), "w");
	KTEST_EXPECT_STREQ(value_of("/jx/g", "user.a"), "w");
}

// A replaced value's reference is still valid on flash: it must not come back once the
// value that replaced it is removed, nor while it stands, and an identical value stays.
KTEST(jffs2_xattr, a_replaced_value_stays_replaced_after_its_removal)
{
	jffs2_xattr_fs fs;
	KTEST_ASSERT(fs.mounted);
	KTEST_EXPECT(make_file("/jx/f"));
	KTEST_EXPECT_EQ(xset("/jx/f", "user.a", "old"), 0);
	KTEST_EXPECT_EQ(xset("/jx/f", "user.a", "new"), 0);
	KTEST_EXPECT_EQ(xset("/jx/f", "user.b", "same"), 0);
	KTEST_EXPECT_EQ(xset("/jx/f", "user.b", "same"), 0);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.a"), "new");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.b"), "same");
	KTEST_EXPECT_EQ(xremove("/jx/f", "user.a"), 0);
	KTEST_EXPECT(fs.remount());
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.a"), "-61");
	KTEST_EXPECT_STREQ(value_of("/jx/f", "user.b"), "same");
}

} // namespace kernel
