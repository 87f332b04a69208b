// Instructions to open, read and close a sysfs text file (the walk, the open check, the
// show into one page and the release), and per entry of a listing of a directory of 32
// files.
#include <kernel/container_of.h>
#include <kernel/device/kobject.h>
#include <kernel/file/readdir.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/kbench.h>
#include <ktest/kernfs_test_fixture.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr int ROUNDS = 64;
constexpr int FILES = 32;

ssize_t
show_number(kobject *, kobject_attribute *, char *buf)
{
	// Yields the five bytes "4096\n", so the 16-byte buffer of the read benchmark takes the whole
	// file in one read.
	return snprintf(buf, 4096, "%d\n", 4096);
}

kobject_attribute number_attr = {{"number", 0444}, show_number, nullptr};

// Returns 0 for each entry so that the listing goes on to the end of the directory; the entry
// total that the benchmark returns counts on that.
int
count_entry(dir_context *, const char *, int, s64, u64, unsigned)
{
	return 0;
}

} // namespace

KBENCH(sysfs_text_open_read_close, "read")
{
	sysfs_mount_fixture fx;
	kobject *kobj = kobject_create_and_add("kbench-sysfs", nullptr);
	if (!fx.m || !kobj || sysfs_create_file(kobj, &number_attr.attr)) {
		kobject_put(kobj);
		return 0;
	}
	char buf[16];
	kbench_setup_done();
	for (int i = 0; i < ROUNDS; i++) {
		file *f = fx.open("kbench-sysfs/number", O_RDONLY);
		if (IS_ERR(f))
			break;
		(void)sysfs_mount_fixture::read_at(f, buf, sizeof buf, 0);
		sysfs_mount_fixture::close(f);
	}
	kbench_teardown_begins();
	kobject_put(kobj);
	return ROUNDS;
}

KBENCH(kernfs_directory_listing, "entry")
{
	sysfs_mount_fixture fx;
	kobject *kobj = kobject_create_and_add("kbench-kernfs-list", nullptr);
	// Static because a file node keeps a pointer to its attribute, and the attribute in turn
	// points at its text in names; both have to outlive the files.
	static sysfs_attribute attrs[FILES];
	static char names[FILES][8];
	bool made = fx.m && kobj;
	for (int i = 0; made && i < FILES; i++) {
		snprintf(names[i], sizeof names[i], "f%d", i);
		attrs[i] = {names[i], 0444};
		made = !sysfs_create_file(kobj, &attrs[i]);
	}
	file *dir = made ? fx.open("kbench-kernfs-list", O_RDONLY | O_DIRECTORY) : nullptr;
	if (!made || IS_ERR(dir)) {
		kobject_put(kobj);
		return 0;
	}
	dir_context ctx = {count_entry, 0};
	kbench_setup_done();
	for (int i = 0; i < ROUNDS / 8; i++) {
		// Rewinds the open directory; without this, a pass after the first would start at the end
		// and list nothing.
		dir->pos = 0;
		(void)iterate_dir(dir, &ctx);
	}
	kbench_teardown_begins();
	sysfs_mount_fixture::close(dir);
	kobject_put(kobj);
	// 64 / 8 = 8 passes over 32 files plus "." and ".." make 8 * 34 = 272 entries.
	return (ROUNDS / 8) * (FILES + 2);
}

} // namespace kernel
