// The newc unpacker fed with small archives written here, each unpacked into a fresh ramfs
// that is the case's root and working directory: the default entries, hard links, an
// object replaced by one of another type, skipped entries, padding, and the error table.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <ktest/namei_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

#include "initramfs.h"

#include <asm/setup.h>
#include <kernel/init/init_options.h>

extern "C" const char __initramfs_start[];

namespace kernel {

namespace {

// An archive under construction, laid out as the format says: header, name and padding to
// a multiple of 4, body and padding to a multiple of 4.
// Kernel stacks are 8 KB: the archive lives in a static buffer, one writer at a time.
char archive_data[8192];

struct cpio_writer {
	char *data = archive_data;
	unsigned length = 0;

	struct entry {
		const char *name;
		u32 mode;
		u32 ino = 1;
		u32 links = 1;
		const char *body = "";
		u32 rmajor = 0, rminor = 0;
		u32 name_size = ~0u;	// bytes of name written and claimed; ~0u: with its NUL
		const char *magic = "070701";
	};

	cpio_writer &add(const entry &e)
	{
		const u32 name_size = e.name_size != ~0u ? e.name_size : u32(strlen(e.name) + 1);
		char header[111];
		snprintf(header, sizeof(header),
			 "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", e.magic, e.ino,
			 e.mode, 0u, 0u, e.links, 0x5899862Fu, u32(strlen(e.body)), 0u, 0u, e.rmajor,
			 e.rminor, name_size, 0u);
		put(header, 110);
		put(e.name, name_size);
		pad();
		put(e.body, strlen(e.body));
		pad();
		return *this;
	}
	cpio_writer &trailer() { return add({.name = "TRAILER!!!", .mode = 0, .ino = 0}); }
	cpio_writer &zeros(unsigned n)
	{
		memset(data + length, 0, n);
		length += n;
		return *this;
	}
	cpio_writer &bytes(const char *text)
	{
		put(text, strlen(text));
		return *this;
	}
	void put(const char *p, unsigned n)
	{
		memcpy(data + length, p, n);
		length += n;
	}
	void pad()
	{
		while (length % 4)
			data[length++] = '\0';
	}
	const char *unpack() { return initramfs_unpack(data, length); }
};

constexpr u32 dir_mode = S_IFDIR | 0755;
constexpr u32 chr_mode = S_IFCHR | 0600;
constexpr u32 fifo_mode = S_IFIFO | 0644;
constexpr u32 file_mode = S_IFREG | 0644;

// The contents of a file, NUL-terminated in text; the byte count or an error.
long
contents_of(const char *name, char *text, unsigned size)
{
	file *f = filp_open(name, O_RDONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	s64 pos = 0;
	const long n = vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(text)), size - 1, &pos);
	fput(f);
	text[n > 0 ? n : 0] = '\0';
	return n;
}

// The 512 bytes that every image's archive starts with.
KTEST(initramfs, the_default_entries_give_dev_console_and_root)
{
	namei_fixture fx;
	KTEST_EXPECT(fx.ready());
	KTEST_EXPECT(initramfs_unpack(__initramfs_start, 512) == nullptr);
	inode *dev = fx.node_of("dev");
	inode *console = fx.node_of("/dev/console");
	inode *root = fx.node_of("root");
	KTEST_ASSERT(dev && console && root);
	KTEST_EXPECT_EQ(dev->i_mode, S_IFDIR | 0755);
	KTEST_EXPECT_EQ(console->i_mode, S_IFCHR | 0600);
	KTEST_EXPECT_EQ(console->rdev, 5u << 20 | 1);
	KTEST_EXPECT_EQ(root->i_mode, S_IFDIR | 0700);
	KTEST_EXPECT_EQ(dev->mtime.tv_sec, 0x5899862F);
}

// Two entries of one inode with link count 2 are one object with two names; a third
// entry of the same inode under another type is an object of its own.
KTEST(initramfs, entries_of_one_inode_become_hard_links)
{
	namei_fixture fx;
	cpio_writer w;
	w.add({.name = "a", .mode = chr_mode, .ino = 7, .links = 2, .rmajor = 1, .rminor = 3})
		.add({.name = "b", .mode = chr_mode, .ino = 7, .links = 2, .rmajor = 1, .rminor = 3})
		.add({.name = "c", .mode = fifo_mode, .ino = 7, .links = 2})
		.add({.name = "d", .mode = chr_mode, .ino = 7, .links = 1, .rmajor = 1, .rminor = 3})
		.trailer();
	KTEST_EXPECT(w.unpack() == nullptr);
	inode *a = fx.node_of("a"), *b = fx.node_of("b"), *c = fx.node_of("c");
	inode *d = fx.node_of("d");
	KTEST_EXPECT(a && a == b);
	KTEST_EXPECT(a && a->nlink == 2);
	KTEST_EXPECT(c && c != a && S_ISFIFO(c->i_mode));
	KTEST_EXPECT(d && d != a);
}

// Bodies of every length land whole, padded or not, and the entry after each is in step;
// the second entry of a hard-linked file writes into the first one's file without
// truncating it (archives carry the data with the last name).
KTEST(initramfs, files_get_their_bodies_and_share_them_when_linked)
{
	namei_fixture fx;
	cpio_writer w;
	w.add({.name = "one", .mode = file_mode, .ino = 1, .body = "x"})
		.add({.name = "eleven", .mode = file_mode, .ino = 2, .body = "hello world"})
		.add({.name = "empty", .mode = file_mode, .ino = 3})
		.add({.name = "a", .mode = file_mode, .ino = 4, .links = 2})
		.add({.name = "b", .mode = file_mode, .ino = 4, .links = 2, .body = "shared"})
		.trailer();
	KTEST_EXPECT(w.unpack() == nullptr);
	char text[32];
	KTEST_EXPECT_EQ(contents_of("one", text, sizeof(text)), 1);
	KTEST_EXPECT_STREQ(text, "x");
	KTEST_EXPECT_EQ(contents_of("eleven", text, sizeof(text)), 11);
	KTEST_EXPECT_STREQ(text, "hello world");
	KTEST_EXPECT_EQ(contents_of("empty", text, sizeof(text)), 0);
	KTEST_EXPECT_EQ(contents_of("a", text, sizeof(text)), 6);
	KTEST_EXPECT_STREQ(text, "shared");
	inode *a = fx.node_of("a");
	KTEST_EXPECT(a && a == fx.node_of("b") && a->nlink == 2);
	inode *eleven = fx.node_of("eleven");
	KTEST_EXPECT(eleven && eleven->i_mode == file_mode);
	if (eleven)
		KTEST_EXPECT_EQ(eleven->mtime.tv_sec, 0x5899862F);
}

// The link table ends with its archive: the same inode in the next archive is new.
KTEST(initramfs, the_trailer_forgets_earlier_links)
{
	namei_fixture fx;
	cpio_writer w;
	w.add({.name = "a", .mode = chr_mode, .ino = 9, .links = 2}).trailer();
	w.add({.name = "b", .mode = chr_mode, .ino = 9, .links = 2}).trailer();
	KTEST_EXPECT(w.unpack() == nullptr);
	inode *a = fx.node_of("a"), *b = fx.node_of("b");
	KTEST_EXPECT(a && b && a != b);
}

// An object of another file type at the path gives way to the entry (an empty directory
// is removed, a node unlinked); a directory over a directory stays, and so does a file
// over a file, cut to the new body.
KTEST(initramfs, an_object_of_another_type_is_replaced)
{
	namei_fixture fx;
	cpio_writer w;
	w.add({.name = "x", .mode = dir_mode})
		.add({.name = "x", .mode = chr_mode, .ino = 2, .rmajor = 4, .rminor = 64})
		.add({.name = "y", .mode = fifo_mode, .ino = 3})
		.add({.name = "y", .mode = dir_mode, .ino = 4})
		.add({.name = "y/inner", .mode = fifo_mode, .ino = 5})
		.add({.name = "y", .mode = dir_mode, .ino = 6})
		.add({.name = "z", .mode = dir_mode, .ino = 7})
		.add({.name = "z", .mode = file_mode, .ino = 8, .body = "longer body"})
		.add({.name = "z", .mode = file_mode, .ino = 9, .body = "short"})
		.add({.name = "s", .mode = fifo_mode, .ino = 10})
		.add({.name = "s", .mode = S_IFLNK | 0777, .ino = 11, .body = "z"})
		.trailer();
	KTEST_EXPECT(w.unpack() == nullptr);
	inode *x = fx.node_of("x"), *y = fx.node_of("y");
	KTEST_EXPECT(x && S_ISCHR(x->i_mode) && x->rdev == (4u << 20 | 64));
	KTEST_EXPECT(y && S_ISDIR(y->i_mode));
	KTEST_EXPECT(fx.node_of("y/inner") != nullptr);
	char text[32];
	KTEST_EXPECT_EQ(contents_of("z", text, sizeof(text)), 5);
	KTEST_EXPECT_STREQ(text, "short");
	inode *link = fx.node_of("s");
	KTEST_EXPECT(link && S_ISLNK(link->i_mode));
	KTEST_EXPECT_EQ(contents_of("s", text, sizeof(text)), 5);
}

// Entries whose name size is 0 or above 4096 are passed over without an error, and so are
// entries of unknown type; the entries after them are unpacked.
char long_name[4098];

KTEST(initramfs, unusable_entries_are_skipped)
{
	namei_fixture fx;
	memset(long_name, 'a', 4097);
	cpio_writer w;
	w.add({.name = "", .mode = fifo_mode, .name_size = 0})
		.add({.name = long_name, .mode = fifo_mode, .ino = 2})
		.add({.name = "odd", .mode = 0xe000 | 0644, .ino = 3})
		.add({.name = "kept", .mode = fifo_mode, .ino = 4})
		.trailer();
	KTEST_EXPECT(w.unpack() == nullptr);
	KTEST_EXPECT(fx.node_of("odd") == nullptr);
	KTEST_EXPECT(fx.node_of("kept") != nullptr);
}

struct error_case {
	const char *what;
	void (*build)(cpio_writer &w);
	const char *message;
};

const error_case error_cases[] = {
	{"old portable magic",
	 [](cpio_writer &w) { w.add({.name = "a", .mode = fifo_mode, .magic = "070707"}); },
	 "incorrect cpio method used: use -H newc option"},
	{"checksummed newc",
	 [](cpio_writer &w) { w.add({.name = "a", .mode = fifo_mode, .magic = "070702"}); },
	 "no cpio magic"},
	{"gzip stream", [](cpio_writer &w) { w.bytes("\x1f\x8b\x08\x00"); },
	 "compression method gzip not configured"},
	{"unknown bytes", [](cpio_writer &w) { w.bytes("junk"); }, "junk in compressed archive"},
	{"byte after the trailer off the 4-byte grid",
	 [](cpio_writer &w) { w.trailer().zeros(1).bytes("0"); }, "broken padding"},
	{"name without its NUL",
	 [](cpio_writer &w) {
		 w.add({.name = "abcd", .mode = fifo_mode, .name_size = 4}).trailer();
	 },
	 "name without its terminating NUL"},
	{"symlink name without its NUL",
	 [](cpio_writer &w) {
		 w.add({.name = "abcd", .mode = S_IFLNK | 0777, .body = "t", .name_size = 4})
			 .trailer();
	 },
	 "name without its terminating NUL"},
};

KTEST(initramfs, broken_archives_report_their_first_error)
{
	for (const error_case &c : error_cases) {
		namei_fixture fx;
		cpio_writer w;
		c.build(w);
		const char *got = w.unpack();
		if (!got || strcmp(got, c.message))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: \"%s\", not \"%s\"", c.what,
				   got ? got : "(none)", c.message);
	}
	// A name without its NUL creates nothing under the bytes it holds.
	namei_fixture fx;
	cpio_writer w;
	w.add({.name = "abcd", .mode = fifo_mode, .name_size = 4}).trailer();
	(void)w.unpack();
	KTEST_EXPECT(fx.node_of("abcd") == nullptr);
	KTEST_EXPECT(fx.node_of("abc") == nullptr);
}

// Zero bytes between archives and after the last one are padding; objects made before an
// error stay.
KTEST(initramfs, archives_follow_one_another_across_zero_padding)
{
	namei_fixture fx;
	cpio_writer w;
	w.add({.name = "one", .mode = fifo_mode}).trailer().zeros(12);
	w.add({.name = "two", .mode = fifo_mode}).trailer().zeros(8);
	KTEST_EXPECT(w.unpack() == nullptr);
	KTEST_EXPECT(fx.node_of("one") && fx.node_of("two"));

	namei_fixture fx2;
	cpio_writer bad;
	bad.add({.name = "before", .mode = fifo_mode}).trailer().bytes("\x1f\x8b");
	KTEST_EXPECT(bad.unpack() != nullptr);
	KTEST_EXPECT(fx2.node_of("before") != nullptr);
}

} // namespace

// A ramdisk the boot loader left whose archive cannot be unpacked (a gzip stream here) is
// reported and start-up goes on; the ramdisk is forgotten afterwards.
KTEST(initramfs, a_compressed_ramdisk_is_reported_and_passed_over)
{
	namei_fixture fx;
	static const char ramdisk[8] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0};
	const u32 saved_start = initrd_start, saved_end = initrd_end;
	const bool saved_retain = initrd_retain;
	initrd_start = u32(reinterpret_cast<uintptr_t>(ramdisk));
	initrd_end = initrd_start + sizeof(ramdisk);
	initrd_retain = true;	// the buffer is no ramdisk's pages to free
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(initramfs_populate(), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "Unpacking initramfs..."));
	KTEST_EXPECT(ktest_logged_since(
		mark, "Initramfs unpacking failed: compression method gzip not configured"));
	KTEST_EXPECT_EQ(initrd_start, 0u);
	KTEST_EXPECT(fx.node_of("dev/console") != nullptr);
	initrd_start = saved_start;
	initrd_end = saved_end;
	initrd_retain = saved_retain;
}

} // namespace kernel
