// Path strings on a ramfs root with a second ramfs mounted at "/mnt": the paths d_path,
// path_name_from_root and the dentry paths build (mounts crossed, unlinked entries, a root
// moved by chroot, an escaped mount root, a pipe's synthetic name), their exact buffer
// limits, the dname helpers, the sequential-file printers, and the getcwd program.
#include <kernel/file/file.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/ktest.h>
#include <ktest/namei_test_fixture.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

extern "C" const kernel::u8 user_program_getcwd[], user_program_getcwd_end[];

namespace kernel {

namespace {

using nf = namei_fixture;

// The builders' texts as strings: "ERR <n>" for an error pointer, "(null)" for null.
const char *
shown(char *text)
{
	static char error[24];
	if (!text)
		return "(null)";
	if (!IS_ERR(text))
		return text;
	snprintf(error, sizeof(error), "ERR %ld", PTR_ERR(text));
	return error;
}

// A buffer of exactly length bytes between two guard areas that must stay untouched.
struct guarded_buffer {
	static constexpr int GUARD = 16;
	char bytes[96 + 2 * GUARD];	// the kernel stack is small
	int length;

	explicit guarded_buffer(int len) : length(len) { memset(bytes, '#', sizeof(bytes)); }
	char *buffer() { return bytes + GUARD; }
	bool guards_intact() const
	{
		for (int i = 0; i < GUARD; i++)
			if (bytes[i] != '#' || bytes[GUARD + length + i] != '#')
				return false;
		return true;
	}
};

// The fixture tree: /a/b/c, /a/b/file, /a/x, "/sp ace", and a second ramfs with
// /inner/deep mounted at /mnt.
struct tree {
	namei_fixture f;
	ramfs_mount_fixture other;
	vfsmount *inner_mnt = nullptr;
	dentry *mnt_point = nullptr;

	tree()
	{
		if (!f.ready() || !other.root)
			return;
		const char *dirs[] = {"/a", "/a/b", "/a/b/c", "/a/x", "/sp ace", "/mnt"};
		for (const char *d : dirs)
			if (sys_mkdir(uname(d), 0755))
				return;
		if (sys_mknod(uname("/a/b/file"), S_IFREG | 0644, 0))
			return;
		dentry *inner = ramfs_mount_fixture::create(other.root, "inner", S_IFDIR | 0755);
		dput(ramfs_mount_fixture::create(inner, "deep", S_IFDIR | 0755));
		dput(inner);
		mnt_point = nf::at("/mnt");
		inner_mnt = mount_create_root(other.root, "other");
		if (inner_mnt)
			mount_attach(real_mount(inner_mnt), real_mount(f.mnt), mnt_point);
	}

	~tree()
	{
		if (!inner_mnt)
			return;
		mount_detach(real_mount(inner_mnt));
		mntput(inner_mnt);
	}

	bool ready() const { return inner_mnt; }

	// The path a lookup reaches, with its references (the caller puts it).
	static path
	held(const char *name)
	{
		path p = {nullptr, nullptr};
		if (kern_path(name, WALK_FOLLOW, &p))
			p = {nullptr, nullptr};
		return p;
	}
};

} // namespace

KTEST(d_path, paths_cross_mounts_and_stop_at_the_roots_they_are_given)
{
	tree t;
	if (!t.ready())
		return;
	path c = tree::held("/a/b/c"), deep = tree::held("/mnt/inner/deep");
	path mnt = tree::held("/mnt"), root = tree::held("/");
	path inner_root = {t.inner_mnt, t.other.root}, a = tree::held("/a");
	KTEST_ASSERT(c.dentry && deep.dentry && mnt.dentry && a.dentry);
	char buffer[128];

	const struct {
		const path *p;
		const char *text;
	} d_paths[] = {
		{&root, "/"},
		{&c, "/a/b/c"},
		{&mnt, "/mnt"},	// the mounted root stands for its mount point
		{&deep, "/mnt/inner/deep"},
	};
	for (const auto &row : d_paths)
		KTEST_EXPECT_STREQ(shown(d_path(row.p, buffer, sizeof(buffer))), row.text);

	const struct {
		const path *p;
		const path *root;
		const char *text;
	} relative[] = {
		{&deep, &inner_root, "/inner/deep"},
		{&c, &a, "/b/c"},
		{&a, &a, "/"},
		{&c, &inner_root, "(null)"},	// not below: the walk ends at the top
		{&mnt, &inner_root, "/"},
	};
	for (const auto &row : relative)
		KTEST_EXPECT_STREQ(shown(path_name_from_root(row.p, row.root, buffer,
							     sizeof(buffer))),
				   row.text);

	// The raw dentry paths stay inside one file system.
	const struct {
		dentry *d;
		const char *text;
	} raw[] = {
		{t.f.fs.root, "/"},
		{t.other.root, "/"},
		{deep.dentry, "/inner/deep"},
		{c.dentry, "/a/b/c"},
	};
	for (const auto &row : raw) {
		KTEST_EXPECT_STREQ(shown(dentry_path_raw(row.d, buffer, sizeof(buffer))), row.text);
		KTEST_EXPECT_STREQ(shown(dentry_path_deleted(row.d, buffer, sizeof(buffer))),
				   row.text);
	}

	// The result codes of the walk itself: reached, outside a namespace-less tree,
	// escaped from a mount whose root is /a/b.
	vfsmount *sub = mount_create_root(nf::at("/a/b"), "sub");
	KTEST_EXPECT(sub);
	if (sub) {
		path x_via_sub = {sub, nf::at("/a/x")}, c_via_sub = {sub, c.dentry};
		const struct {
			const path *p;
			const path *root;
			int result;
			const char *text;
		} walks[] = {
			{&c, &root, PATH_REACHED_ROOT, "/a/b/c"},
			{&c, &inner_root, PATH_DETACHED, "/a/b/c"},
			{&c_via_sub, &root, PATH_DETACHED, "/c"},
			{&x_via_sub, &root, PATH_ESCAPED, "/"},	// nothing of /a/x shows
		};
		for (const auto &row : walks) {
			char *start = buffer + sizeof(buffer) - 1;
			int remaining = int(sizeof(buffer)) - 1;
			buffer[sizeof(buffer) - 1] = '\0';
			KTEST_EXPECT_EQ(path_prepend_mounts(row.p, row.root, &start, &remaining),
					row.result);
			KTEST_EXPECT_STREQ(start, row.text);
			KTEST_EXPECT_EQ(remaining, int(start - buffer));
		}
		mntput(sub);
	}
	const path *held[] = {&c, &deep, &mnt, &root, &a};
	for (const path *p : held)
		path_put(p);
}

KTEST(d_path, unlinked_entries_chroot_and_pseudo_files)
{
	tree t;
	if (!t.ready())
		return;
	char buffer[128];

	// An open file whose name went away.
	file *open = filp_open("/a/b/file", O_RDONLY, 0);
	KTEST_ASSERT(!IS_ERR(open));
	KTEST_EXPECT_EQ(sys_unlink(uname("/a/b/file")), 0l);
	dentry *gone = open->f_path.dentry;
	KTEST_EXPECT_STREQ(shown(d_path(&open->f_path, buffer, sizeof(buffer))),
			   "/a/b/file (deleted)");
	KTEST_EXPECT_STREQ(shown(dentry_path_raw(gone, buffer, sizeof(buffer))), "/a/b/file");
	KTEST_EXPECT_STREQ(shown(dentry_path_deleted(gone, buffer, sizeof(buffer))),
			   "/a/b/file//deleted");

	// After a chroot into /a, paths below it start there; one outside comes back as far as
	// the walk reaches, with no mark.
	path c = tree::held("/a/b/c"), sp = tree::held("/sp ace");
	KTEST_EXPECT_EQ(sys_chroot(uname("/a")), 0l);
	KTEST_EXPECT_STREQ(shown(d_path(&c, buffer, sizeof(buffer))), "/b/c");
	KTEST_EXPECT_STREQ(shown(d_path(&sp, buffer, sizeof(buffer))), "/sp ace");
	KTEST_EXPECT_STREQ(shown(d_path(&open->f_path, buffer, sizeof(buffer))),
			   "/b/file (deleted)");

	// A pipe's entry names itself; the tree is never walked.
	file *pipe_ends[2] = {};
	KTEST_EXPECT_EQ(pipe_files_create(pipe_ends, 0), 0);
	if (pipe_ends[0]) {
		char expect[32];
		snprintf(expect, sizeof(expect), "pipe:[%lu]",
			 static_cast<unsigned long>(pipe_ends[0]->inode->ino));
		KTEST_EXPECT_STREQ(shown(d_path(&pipe_ends[0]->f_path, buffer, sizeof(buffer))),
				   expect);
		fput(pipe_ends[0]);
		fput(pipe_ends[1]);
	}
	fput(open);
	fput_deferred_flush();
	path_put(&c);
	path_put(&sp);
}

KTEST(d_path, every_builder_fits_its_text_exactly_and_writes_nothing_outside)
{
	tree t;
	if (!t.ready())
		return;
	path c = tree::held("/a/b/c");
	file *open = filp_open("/a/b/file", O_RDONLY, 0);
	KTEST_ASSERT(c.dentry && !IS_ERR(open));
	KTEST_EXPECT_EQ(sys_unlink(uname("/a/b/file")), 0l);
	dentry *gone = open->f_path.dentry;
	static char long_name[80];
	memset(long_name, 'n', 63);

	// Each builder with its text: the exact size succeeds, one byte less fails.
	struct builder {
		const char *name;
		char *(*build)(char *buffer, int length, const path *c, dentry *gone);
		const char *text;
	};
	static const builder builders[] = {
		{"d_path", [](char *b, int l, const path *p, dentry *) { return d_path(p, b, l); },
		 "/a/b/c"},
		{"d_path deleted",
		 [](char *b, int l, const path *p, dentry *g) {
			 path q = {p->mnt, g};
			 return d_path(&q, b, l);
		 },
		 "/a/b/file (deleted)"},
		{"dentry_path_raw",
		 [](char *b, int l, const path *p, dentry *) {
			 return dentry_path_raw(p->dentry, b, l);
		 },
		 "/a/b/c"},
		{"dentry_path_raw root",
		 [](char *b, int l, const path *p, dentry *) {
			 return dentry_path_raw(p->dentry->sb->root, b, l);
		 },
		 "/"},
		{"dentry_path_deleted",
		 [](char *b, int l, const path *, dentry *g) {
			 return dentry_path_deleted(g, b, l);
		 },
		 "/a/b/file//deleted"},
		{"simple_dname",
		 [](char *b, int l, const path *p, dentry *) {
			 return simple_dname(p->dentry, b, l);
		 },
		 "/c (deleted)"},
		{"dname_printf",
		 [](char *b, int l, const path *p, dentry *) {
			 return dname_printf(p->dentry, b, l, "anon_inode:%s", "[eventfd]");
		 },
		 "anon_inode:[eventfd]"},
		{"dname_printf at 63 bytes",
		 [](char *b, int l, const path *p, dentry *) {
			 return dname_printf(p->dentry, b, l, "%s", long_name);
		 },
		 long_name},
	};
	for (const builder &row : builders) {
		const int size = int(strlen(row.text)) + 1;
		guarded_buffer exact(size), short_one(size - 1);
		char *text = row.build(exact.buffer(), size, &c, gone);
		KTEST_EXPECT_STREQ(shown(text), row.text);
		KTEST_EXPECT(text == exact.buffer());
		KTEST_EXPECT_STREQ(shown(row.build(short_one.buffer(), size - 1, &c, gone)),
				   "ERR -78");
		if (!exact.guards_intact() || !short_one.guards_intact())
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s wrote outside its buffer",
				   row.name);
	}
	// dname_printf's own limit holds whatever room the caller gives, and empty buffers
	// are refused by every builder.
	char buffer[128];
	long_name[63] = 'n';
	KTEST_EXPECT_STREQ(shown(dname_printf(c.dentry, buffer, sizeof(buffer), "%s", long_name)),
			   "ERR -78");
	KTEST_EXPECT_STREQ(shown(d_path(&c, buffer, 0)), "ERR -78");
	KTEST_EXPECT_STREQ(shown(dentry_path_raw(c.dentry, buffer, 1)), "ERR -78");
	KTEST_EXPECT_STREQ(shown(dentry_path_deleted(gone, buffer, 9)), "ERR -78");
	fput(open);
	fput_deferred_flush();
	path_put(&c);
}

KTEST(d_path, sequential_files_print_escaped_paths_or_overflow)
{
	tree t;
	if (!t.ready())
		return;
	path sp = tree::held("/sp ace"), c = tree::held("/a/b/c"), a = tree::held("/a");
	path inner_root = {t.inner_mnt, t.other.root};
	KTEST_ASSERT(sp.dentry && c.dentry && a.dentry);
	static char storage[64];
	seq_file m = {};
	m.buf = storage;
	m.size = sizeof(storage);
	auto reset = [&](size_t size) {
		m.size = size;
		m.count = 0;
		memset(storage, 0, sizeof(storage));
	};

	reset(sizeof(storage));
	KTEST_EXPECT_EQ(seq_puts(&m, "at "), 0);
	KTEST_EXPECT_EQ(seq_path(&m, &sp, " \t\n\\"), 10);
	KTEST_EXPECT_EQ(seq_print_dentry(&m, c.dentry, " "), 6);
	KTEST_EXPECT_EQ(seq_path_below_root(&m, &c, &a, " "), 0);
	storage[m.count] = '\0';
	KTEST_EXPECT_STREQ(storage, "at /sp\\040ace/a/b/c/b/c");

	// Not below the root: skipped, nothing printed.
	reset(sizeof(storage));
	KTEST_EXPECT_EQ(seq_path_below_root(&m, &c, &inner_root, " "), SEQ_SKIP);
	KTEST_EXPECT_EQ(m.count, size_t(0));

	// "/sp ace" takes 8 bytes as built and 10 escaped. Too little room for either is the
	// overflow state; seq_path_below_root reports that as 0, the others as -1.
	enum printer { PRINT_PATH, PRINT_DENTRY, PRINT_BELOW_ROOT };
	const struct {
		printer print;
		size_t size;
		int result;
		bool overflow;
	} tight[] = {
		{PRINT_PATH, 6, -1, true},
		{PRINT_PATH, 9, -1, true},
		{PRINT_PATH, 11, 10, false},
		{PRINT_DENTRY, 9, -1, true},
		{PRINT_DENTRY, 11, 10, false},
		{PRINT_BELOW_ROOT, 9, 0, true},
		{PRINT_BELOW_ROOT, 11, 0, false},
	};
	path root = {t.f.mnt, t.f.fs.root};
	for (const auto &row : tight) {
		reset(row.size);
		int result = row.print == PRINT_PATH	 ? seq_path(&m, &sp, " ")
			     : row.print == PRINT_DENTRY ? seq_print_dentry(&m, sp.dentry, " ")
							 : seq_path_below_root(&m, &sp, &root, " ");
		KTEST_EXPECT_EQ(result, row.result);
		KTEST_EXPECT_EQ(seq_has_overflowed(&m), row.overflow);
		if (!row.overflow)
			KTEST_EXPECT_EQ(memcmp(storage, "/sp\\040ace", 10), 0);
	}
	path_put(&sp);
	path_put(&c);
	path_put(&a);
}

KTEST(d_path, getcwd_program_passes_every_case)
{
	const u32 mark = user_program_expect_passes(ktest_self, user_program_getcwd,
						    user_program_getcwd_end, 300);
	KTEST_EXPECT(ktest_logged_since(mark, "ok unreachable_after_chroot_below_the_cwd"));
}

// "%pd" and "%pD": the last components of an entry's path, cut and padded like a string.
KTEST(d_path, printed_forms_show_the_last_components)
{
	static dentry root{&root, {0, 1, "/"}};
	static dentry etc{&root, {0, 3, "etc"}};
	static dentry net{&etc, {0, 3, "net"}};
	static dentry hosts{&net, {0, 5, "hosts"}};
	static file f{};
	f.f_path = {nullptr, &hosts};
	static const struct {
		const char *format;
		const void *object;
		const char *text;
	} cases[] = {
		{"%pd", &hosts, "hosts"},
		{"%pd2", &hosts, "net/hosts"},
		{"%pd4", &hosts, "/etc/net/hosts"},
		{"%pd4", &etc, "/etc"},
		{"%pd", &root, "/"},
		{"%.5pd2", &hosts, "net/h"},
		{"%8pd|", &net, "     net|"},
		{"%-8pd|", &net, "net     |"},
		{"%pD3", &f, "etc/net/hosts"},
	};
	for (const auto &c : cases) {
		char buf[32];
		snprintf(buf, sizeof(buf), c.format, c.object);
		KTEST_EXPECT_STREQ(buf, c.text);
	}
}

} // namespace kernel
