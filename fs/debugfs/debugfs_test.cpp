// debugfs from a caller's side: the typed value files parse, format and refuse by mode; the
// blob, array, register-set and default files read their text; names stay unique, removal
// leaves non-empty directories alone unless recursive, rename moves; mount options reach
// the root and show themselves.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// The whole text of a file read from position 0 (a kernel thread may pass kernel buffers
// as user memory), or the read's error; *out holds the text.
ssize_t
file_text(dentry *d, char *out, size_t size)
{
	const path p = {nullptr, d};
	file *f = dentry_open(&p, O_RDWR, nullptr);
	if (IS_ERR(f))
		return PTR_ERR(f);
	s64 pos = 0;
	ssize_t n = vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(out)), size - 1, &pos);
	out[n > 0 ? n : 0] = '\0';
	fput(f);
	fput_deferred_flush();
	return n;
}

ssize_t
file_write(dentry *d, const char *text)
{
	const path p = {nullptr, d};
	file *f = dentry_open(&p, O_RDWR, nullptr);
	if (IS_ERR(f))
		return PTR_ERR(f);
	s64 pos = 0;
	ssize_t n = vfs_write(f, user_ptr<const char>(reinterpret_cast<uintptr_t>(text)),
			      strlen(text), &pos);
	fput(f);
	fput_deferred_flush();
	return n;
}

bool
positive(dentry *d)
{
	return d && simple_positive(d);
}

enum class kind { u8, u16, u32, u64, x8, x16, x32, x64, size, atomic, boolean };

dentry *
create_value(kind k, u16 mode, dentry *dir, void *value)
{
	switch (k) {
	case kind::u8: return debugfs_create_u8("v", mode, dir, static_cast<u8 *>(value));
	case kind::u16: return debugfs_create_u16("v", mode, dir, static_cast<u16 *>(value));
	case kind::u32: return debugfs_create_u32("v", mode, dir, static_cast<u32 *>(value));
	case kind::u64: return debugfs_create_u64("v", mode, dir, static_cast<u64 *>(value));
	case kind::x8: return debugfs_create_x8("v", mode, dir, static_cast<u8 *>(value));
	case kind::x16: return debugfs_create_x16("v", mode, dir, static_cast<u16 *>(value));
	case kind::x32: return debugfs_create_x32("v", mode, dir, static_cast<u32 *>(value));
	case kind::x64: return debugfs_create_x64("v", mode, dir, static_cast<u64 *>(value));
	case kind::size: return debugfs_create_size_t("v", mode, dir, static_cast<size_t *>(value));
	case kind::atomic:
		return debugfs_create_atomic_t("v", mode, dir, static_cast<atomic_t *>(value));
	case kind::boolean: return debugfs_create_bool("v", mode, dir, static_cast<u32 *>(value));
	}
	return nullptr;
}

} // namespace

KTEST(debugfs, value_files_parse_format_and_refuse_by_mode)
{
	const struct {
		kind k;
		u16 mode;
		u64 initial;		// stored in the value's own width
		const char *write;	// null: no write
		ssize_t written;
		ssize_t read_result;	// > 0: the text below was read
		const char *text;
	} cases[] = {
		{kind::u8, 0644, 0, "300", 3, 3, "44\n"},
		{kind::u8, 0444, 7, "1", -EACCES, 2, "7\n"},
		{kind::u8, 0200, 0, "5", 1, -EACCES, nullptr},
		{kind::u16, 0644, 0, "070000", 6, 6, "28672\n"},
		{kind::u32, 0644, 0, "0x10\n", 5, 3, "16\n"},
		{kind::u64, 0644, 0, "18446744073709551615", 20, 21, "18446744073709551615\n"},
		{kind::x8, 0644, 0, "0x1ff", 5, 5, "0xff\n"},
		{kind::x16, 0644, 0, "4660", 4, 7, "0x1234\n"},
		{kind::x32, 0644, 0, "255", 3, 11, "0x000000ff\n"},
		{kind::x64, 0444, 0, "1", 1, 19, "0x0000000000000001\n"},
		{kind::size, 0444, 1234, nullptr, 0, 5, "1234\n"},
		{kind::size, 0644, 0, "99", 2, 3, "99\n"},
		{kind::atomic, 0644, 0, "-1", 2, 3, "-1\n"},
		{kind::boolean, 0644, 0, "1", 1, 2, "Y\n"},
		{kind::boolean, 0644, 0, "y\n", 2, 2, "Y\n"},
		{kind::boolean, 0644, 1, "N", 1, 2, "N\n"},
		// A word the parser refuses fails and leaves the value alone.
		{kind::boolean, 0644, 0, "maybe", -EINVAL, 2, "N\n"},
		{kind::boolean, 0644, 1, "", -EINVAL, 2, "Y\n"},
	};
	dentry *dir = debugfs_create_dir("ktest-values", nullptr);
	KTEST_ASSERT(dir);
	int index = 0;
	for (const auto &c : cases) {
		union {
			u8 b;
			u16 h;
			u32 w;
			u64 d;
			size_t z;
			atomic_t a;
		} value = {};
		switch (c.k) {
		case kind::u8: case kind::x8: value.b = u8(c.initial); break;
		case kind::u16: case kind::x16: value.h = u16(c.initial); break;
		case kind::u64: case kind::x64: value.d = c.initial; break;
		case kind::size: value.z = size_t(c.initial); break;
		case kind::atomic: atomic_set(&value.a, int(c.initial)); break;
		default: value.w = u32(c.initial); break;
		}
		dentry *d = create_value(c.k, c.mode, dir, &value);
		KTEST_EXPECT(d);
		if (!d)
			continue;
		if (c.write && file_write(d, c.write) != c.written)
			ktest_fail(ktest_self, __FILE__, __LINE__, "case %d: writing \"%s\" gave %ld",
				   index, c.write, long(file_write(d, c.write)));
		char text[64];
		const ssize_t n = file_text(d, text, sizeof text);
		if (n != c.read_result || (c.text && strcmp(text, c.text)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "case %d: read %ld \"%s\"", index,
				   long(n), text);
		debugfs_remove(d);
		index++;
	}
	debugfs_remove(dir);
	KTEST_EXPECT(!positive(dir));
}

KTEST(debugfs, blob_array_regset_link_and_default_files_read_their_text)
{
	dentry *dir = debugfs_create_dir("ktest-records", nullptr);
	KTEST_ASSERT(dir);
	static char bytes[] = "hello";
	debugfs_blob blob = {bytes, 5};
	static u32 elements[] = {1, 2, 3};
	static u32 registers[] = {5, 0xdeadbeef};
	static const debugfs_reg32 regs[] = {{"a", 0}, {"b", 4}};
	debugfs_regset32 regset = {regs, 2, registers};
	const struct {
		dentry *d;
		const char *text;
	} cases[] = {
		{debugfs_create_blob("blob", 0444, dir, &blob), "hello"},
		{debugfs_create_u32_array("array", 0444, dir, elements, 3), "1 2 3\n"},
		{debugfs_create_regset32("regs", 0444, dir, &regset),
		 "a = 0x00000005\nb = 0xdeadbeef\n"},
		{debugfs_create_file("plain", 0644, dir, nullptr, nullptr), ""},
	};
	for (const auto &c : cases) {
		char text[64];
		KTEST_EXPECT(c.d);
		if (!c.d)
			continue;
		KTEST_EXPECT_EQ(file_text(c.d, text, sizeof text), ssize_t(strlen(c.text)));
		KTEST_EXPECT_STREQ(text, c.text);
	}
	// The default operations swallow whatever is written.
	KTEST_EXPECT_EQ(file_write(cases[3].d, "discarded"), 9);

	dentry *link = debugfs_create_symlink("link", dir, "../target");
	KTEST_EXPECT(link && S_ISLNK(link->inode->i_mode));
	if (link) {
		char target[32] = {};
		KTEST_EXPECT_EQ(link->inode->iops->readlink(link, target, sizeof target), 9);
		KTEST_EXPECT(!memcmp(target, "../target", 9));
	}
	// A file mode with another type is a caller error.
	KTEST_EXPECT(!debugfs_create_file("dir-mode", S_IFDIR | 0755, dir, nullptr, nullptr));
	debugfs_remove_recursive(dir);
	KTEST_EXPECT(!positive(dir));
}

KTEST(debugfs, names_stay_unique_and_trees_go_only_recursively)
{
	dentry *top = debugfs_create_dir("ktest-tree", nullptr);
	KTEST_ASSERT(top);
	static u32 value = 42;
	dentry *f = debugfs_create_u32("f", 0644, top, &value);
	dentry *sub = debugfs_create_dir("sub", top);
	dentry *deep = debugfs_create_dir("deep", sub);
	dentry *leaf = debugfs_create_file("leaf", 0444, deep, nullptr, nullptr);
	KTEST_EXPECT(f && sub && deep && leaf);

	// A taken name is refused and the existing file stays as it was.
	KTEST_EXPECT(!debugfs_create_file("f", 0644, top, nullptr, nullptr));
	KTEST_EXPECT(!debugfs_create_dir("sub", top));
	KTEST_EXPECT(positive(f) && f->inode->private_data == &value);
	KTEST_EXPECT_EQ(top->inode->nlink, 3u);	// ".", its entry, and sub's ".."

	// A directory with entries is left alone by the plain removal.
	debugfs_remove(sub);
	KTEST_EXPECT(positive(sub) && positive(leaf));

	// Rename moves the entry and refuses a taken name.
	KTEST_EXPECT(debugfs_rename(top, f, sub, "g") == f);
	KTEST_EXPECT_STREQ(f->d_name.name, "g");
	KTEST_EXPECT(f->d_parent == sub);
	KTEST_EXPECT(!debugfs_rename(sub, f, top, "sub"));

	debugfs_remove_recursive(top);
	KTEST_EXPECT(!positive(top) && !positive(sub) && !positive(deep) && !positive(leaf) &&
		     !positive(f));
	// The name is free again.
	dentry *again = debugfs_create_dir("ktest-tree", nullptr);
	KTEST_EXPECT(again);
	debugfs_remove(again);
}

KTEST(debugfs, mount_options_reach_the_root_and_show_themselves)
{
	KTEST_EXPECT(debugfs_initialized());
	fs_type *type = get_fs_type("debugfs");
	KTEST_ASSERT(type);
	static char opts[] = "mode=755,uid=5,,unknown=1";
	vfsmount *m = vfs_kern_mount(type, 0, "debugfs", opts);
	KTEST_EXPECT(!IS_ERR(m));
	if (!IS_ERR(m)) {
		inode *root = m->root->inode;
		KTEST_EXPECT_EQ(root->i_mode, u16(S_IFDIR | 0755));
		KTEST_EXPECT_EQ(root->uid, 5u);
		KTEST_EXPECT_EQ(m->sb->magic, DEBUGFS_MAGIC);
		char buf[64] = {};
		seq_file s = {};
		s.buf = buf;
		s.size = sizeof buf;
		KTEST_EXPECT_EQ(m->sb->sops->show_options(&s, m->root), 0);
		buf[s.count] = '\0';
		KTEST_EXPECT_STREQ(buf, ",uid=5,mode=755");
		mntput(m);
	}
	// Bad numbers are refused.
	static char bad_uid[] = "uid=-1";
	static char bad_mode[] = "mode=9";
	KTEST_EXPECT_EQ(PTR_ERR(vfs_kern_mount(type, 0, "debugfs", bad_uid)), long(-EINVAL));
	KTEST_EXPECT_EQ(PTR_ERR(vfs_kern_mount(type, 0, "debugfs", bad_mode)), long(-EINVAL));
	// Back to the defaults: the mode resets by itself, the owner only when given.
	static char defaults[] = "uid=0,gid=0";
	m = vfs_kern_mount(type, 0, "debugfs", defaults);
	KTEST_EXPECT(!IS_ERR(m));
	if (!IS_ERR(m)) {
		KTEST_EXPECT_EQ(m->root->inode->i_mode, u16(S_IFDIR | 0700));
		KTEST_EXPECT_EQ(m->root->inode->uid, 0u);
		mntput(m);
	}
	put_filesystem(type);
}

} // namespace kernel
