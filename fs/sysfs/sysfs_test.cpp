// sysfs files as a program sees them, through a sysfs mount of the test's own: text files
// hold at most one page and an empty write never reaches store, binary files keep to their
// size, open needs both a permission bit and a callback for each direction, attribute
// groups follow their visibility callback, and the removal of a file waits for a show that
// is running while every later open fails.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/device/kobject.h>
#include <kernel/sched/kthread.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/time/timer.h>
#include <ktest/kernfs_test_fixture.h>
#include <lib/string.h>

namespace kernel {

namespace {

// ---- Text attributes ----

struct store_log {
	// What store_logged saw in its latest call. The text field keeps at most the first 8 bytes,
	// while count holds the full length.
	int calls;
	size_t count;
	char text[8];
	bool nul_terminated;
} slog;

ssize_t
show_too_much(kobject *, kobject_attribute *, char *buf)
{
	// Fills the whole page, leaving no NUL of its own, and then claims more bytes than the page
	// has.
	memset(buf, 's', 4096);
	return 5000;
}

ssize_t
show_failure(kobject *, kobject_attribute *, char *)
{
	return -EIO;
}

ssize_t
show_value(kobject *, kobject_attribute *, char *buf)
{
	memcpy(buf, "7\n", 2);
	return 2;
}

ssize_t
store_logged(kobject *, kobject_attribute *, const char *buf, size_t count)
{
	slog.calls++;
	slog.count = count;
	memcpy(slog.text, buf, count < sizeof slog.text ? count : sizeof slog.text);
	// Looks one byte past the data, so the caller's buffer has to hold count + 1 bytes, even for a
	// full page of 4096.
	slog.nul_terminated = buf[count] == '\0';
	return ssize_t(count);
}

// A store that deletes its own file, as an "unexport" or "remove" file does.
bool removed_itself;

ssize_t
store_removing_itself(kobject *kobj, kobject_attribute *attr, const char *, size_t count)
{
	// The result is kept for the test, which expects true from the call that removed the file.
	removed_itself = sysfs_file_remove_own(kobj, &attr->attr);
	return ssize_t(count);
}

kobject_attribute long_attr = {{"long", 0444}, show_too_much, nullptr};
kobject_attribute broken_attr = {{"broken", 0444}, show_failure, nullptr};
kobject_attribute sink_attr = {{"sink", 0200}, nullptr, store_logged};
kobject_attribute remove_attr = {{"remove", 0200}, nullptr, store_removing_itself};

// A kobject of the dynamic type (kobj_sysfs_ops) with the given files, or null.
kobject *
kobject_with(const char *name, kobject_attribute *const *attrs)
{
	kobject *kobj = kobject_create_and_add(name, nullptr);
	if (!kobj)
		return nullptr;
	for (; *attrs; attrs++)
		if (sysfs_create_file(kobj, &(*attrs)->attr)) {
			// Dropping the reference gives up the kobject together with the files already made for
			// it.
			kobject_put(kobj);
			return nullptr;
		}
	return kobj;
}

} // namespace

KTEST(sysfs, text_files_show_one_page_and_store_from_one)
{
	sysfs_mount_fixture fx;
	kobject_attribute *const attrs[] = {&long_attr, &broken_attr, &sink_attr, &remove_attr,
					    nullptr};
	kobject *kobj = kobject_with("ktest-sysfs-text", attrs);
	KTEST_EXPECT(fx.m && kobj);
	if (!fx.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	// Two pages: enough to ask for more than a page in one read, and to hold the 3 + 5000 bytes
	// prepared for the writes.
	auto *buf = static_cast<char *>(kzalloc(8192, GFP_KERNEL));

	// A show that claims 5000 bytes yields the 4095 a page can hold with its NUL.
	file *f = fx.open("ktest-sysfs-text/long", O_RDONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(f, buf, 8192, 0), 4095);
		// The buffer came zeroed, so a zero at index 4095 shows that the read copied no 4096th
		// byte.
		KTEST_EXPECT(buf[0] == 's' && buf[4094] == 's' && buf[4095] == '\0');
		// Offset 4095 is the end of the text, so the read reports end of file.
		KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(f, buf, 8192, 4095), 0);
		sysfs_mount_fixture::close(f);
	}
	f = fx.open("ktest-sysfs-text/broken", O_RDONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		// An error from show reaches the reader unchanged.
		KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(f, buf, 64, 0), -EIO);
		sysfs_mount_fixture::close(f);
	}

	f = fx.open("ktest-sysfs-text/sink", O_WRONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		const struct {
			size_t count;
			ssize_t result;
			int calls;		// of store
			size_t stored;
		} writes[] = {
			{0, 0, 0, 0},		// an empty write is not a store
			{3, 3, 1, 3},
			{5000, 4096, 1, 4096},	// one page of text
		};
		memcpy(buf, "42\n", 3);
		memset(buf + 3, 'x', 5000);
		for (const auto &w : writes) {
			// Cleared before each write, so that calls and count describe this row alone; for the
			// empty write both have to stay 0.
			slog = {};
			KTEST_EXPECT_EQ(sysfs_mount_fixture::write_at(f, buf, w.count, 0), w.result);
			KTEST_EXPECT_EQ(slog.calls, w.calls);
			KTEST_EXPECT_EQ(slog.count, w.stored);
			KTEST_EXPECT(!w.calls || slog.nul_terminated);
		}
		// The last write left "42\n" and five 'x' in the log. Cutting at index 3 leaves the three
		// bytes to compare.
		slog.text[3] = '\0';
		KTEST_EXPECT_STREQ(slog.text, "42\n");
		sysfs_mount_fixture::close(f);
	}

	// A store may remove its own file: the removal does not wait for that store itself.
	f = fx.open("ktest-sysfs-text/remove", O_WRONLY);
	KTEST_EXPECT(!IS_ERR(f));
	if (!IS_ERR(f)) {
		removed_itself = false;
		KTEST_EXPECT_EQ(sysfs_mount_fixture::write_at(f, "1", 1, 0), 1);
		KTEST_EXPECT(removed_itself);
		// The file was open before the removal, so the write finds a removed node and gets
		// -ENODEV; a new open by path no longer finds the name and gets -ENOENT.
		KTEST_EXPECT_EQ(sysfs_mount_fixture::write_at(f, "1", 1, 0), -ENODEV);
		sysfs_mount_fixture::close(f);
		KTEST_EXPECT_EQ(fx.open_error("ktest-sysfs-text/remove", O_WRONLY), -ENOENT);
	}
	kfree(buf);
	kobject_put(kobj);
}

// ---- Binary attributes ----

namespace {

// The range that the binary callback was given, after the file's size has cut it.
struct bin_log {
	int calls;
	s64 pos;
	size_t count;
} blog;

// Serves as both the read and the write callback, as the two share one signature. It accepts the
// full count, so any shortening seen by the test happened before the call.
ssize_t
bin_record(file *, kobject *, sysfs_binary_attribute *, char *buf, s64 pos, size_t count)
{
	blog.calls++;
	blog.pos = pos;
	blog.count = count;
	memset(buf, 'b', count);
	return ssize_t(count);
}

// The 100 is the file's size, which bounds reads and writes; the 0 in unbounded_attr means no
// bound.
sysfs_binary_attribute sized_attr = {{"sized", 0644}, 100, nullptr, bin_record, bin_record,
				     nullptr};
sysfs_binary_attribute unbounded_attr = {{"unbounded", 0644}, 0, nullptr, bin_record,
					 bin_record, nullptr};

} // namespace

KTEST(sysfs, binary_files_keep_to_their_size)
{
	sysfs_mount_fixture fx;
	kobject *kobj = kobject_create_and_add("ktest-sysfs-bin", nullptr);
	KTEST_EXPECT(fx.m && kobj);
	if (!fx.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	KTEST_EXPECT_EQ(sysfs_create_bin_file(kobj, &sized_attr), 0);
	KTEST_EXPECT_EQ(sysfs_create_bin_file(kobj, &unbounded_attr), 0);
	// For the file of 100 bytes, 50 bytes at 80 are cut to 100 - 80 = 20. At or past the end, or
	// with a count of 0, the result is 0 and the callback does not run. The unbounded file passes
	// offset 5000 through as it is.
	const struct {
		const char *file;
		bool write;
		s64 pos;
		size_t count;
		ssize_t result;		// also the count the callback saw when it ran
		bool reaches_callback;
	} cases[] = {
		{"ktest-sysfs-bin/sized", false, 80, 50, 20, true},
		{"ktest-sysfs-bin/sized", false, 0, 200, 100, true},
		{"ktest-sysfs-bin/sized", false, 101, 10, 0, false},
		{"ktest-sysfs-bin/sized", false, 10, 0, 0, false},
		{"ktest-sysfs-bin/sized", true, 80, 50, 20, true},
		{"ktest-sysfs-bin/sized", true, 99, 1, 1, true},
		{"ktest-sysfs-bin/sized", true, 100, 10, 0, false},
		{"ktest-sysfs-bin/unbounded", false, 5000, 10, 10, true},
		{"ktest-sysfs-bin/unbounded", true, 5000, 10, 10, true},
	};
	char buf[256];
	for (const auto &c : cases) {
		// Opened for both directions whatever the row does; both attributes have mode 0644 and
		// both callbacks, so the open itself is not under test.
		file *f = fx.open(c.file, O_RDWR);
		KTEST_EXPECT(!IS_ERR(f));
		if (IS_ERR(f))
			continue;
		blog = {};
		memset(buf, 0, sizeof buf);
		const ssize_t n = c.write ? sysfs_mount_fixture::write_at(f, buf, c.count, c.pos)
					  : sysfs_mount_fixture::read_at(f, buf, c.count, c.pos);
		KTEST_EXPECT_EQ(n, c.result);
		KTEST_EXPECT_EQ(blog.calls, c.reaches_callback ? 1 : 0);
		if (c.reaches_callback) {
			KTEST_EXPECT_EQ(blog.pos, c.pos);
			// The callback has to see the shortened count, not the one the caller asked for.
			KTEST_EXPECT_EQ(blog.count, size_t(c.result));
		}
		sysfs_mount_fixture::close(f);
	}
	kobject_put(kobj);
}

// ---- Open permissions ----

namespace {

// Callbacks at the level of sysfs_ops: they take the plain sysfs_attribute, where the ones above
// take a kobject_attribute.
ssize_t
plain_show(kobject *, sysfs_attribute *, char *buf)
{
	buf[0] = '\n';
	return 1;
}

ssize_t
plain_store(kobject *, sysfs_attribute *, const char *, size_t count)
{
	return ssize_t(count);
}

// Release callback for the kobjects that kobject_of_type allocates; it runs when the last
// reference is dropped.
void
free_kobject(kobject *kobj)
{
	kfree(kobj);
}

// Each table lacks one direction, which makes the missing callback the only reason for a refusal
// on a file of mode 0644.
const sysfs_ops show_only_ops = {plain_show, nullptr};
const sysfs_ops store_only_ops = {nullptr, plain_store};
const ktype show_only_type = {free_kobject, &show_only_ops, nullptr, nullptr, nullptr};
const ktype store_only_type = {free_kobject, &store_only_ops, nullptr, nullptr, nullptr};

sysfs_attribute rw_mode_attr = {"file", 0644};
// The reverse case: both callbacks exist, but mode 0444 has no write bit.
kobject_attribute value_attr = {{"value", 0444}, show_value, store_logged};
sysfs_binary_attribute write_only_bin = {{"wo", 0644}, 0, nullptr, nullptr, bin_record, nullptr};
sysfs_binary_attribute empty_bin = {{"none", 0644}, 0, nullptr, nullptr, nullptr, nullptr};

kobject *
kobject_of_type(const ktype *type, const char *name)
{
	auto *kobj = static_cast<kobject *>(kzalloc(sizeof(kobject), GFP_KERNEL));
	if (!kobj)
		return nullptr;
	// The name goes through "%s" so that a percent sign in it is not taken as a format.
	if (kobject_init_and_add(kobj, type, nullptr, "%s", name) ||
	    sysfs_create_file(kobj, &rw_mode_attr)) {
		// Once initialised, the kobject is given up through its reference count, even when adding
		// it failed; the type's release then frees the memory.
		kobject_put(kobj);
		return nullptr;
	}
	return kobj;
}

} // namespace

KTEST(sysfs, open_needs_a_permission_bit_and_a_callback_for_each_direction)
{
	sysfs_mount_fixture fx;
	kobject_attribute *const attrs[] = {&value_attr, nullptr};
	kobject *both = kobject_with("ktest-sysfs-rw", attrs);
	kobject *shows = kobject_of_type(&show_only_type, "ktest-sysfs-show");
	kobject *stores = kobject_of_type(&store_only_type, "ktest-sysfs-store");
	KTEST_EXPECT(fx.m && both && shows && stores);
	if (fx.m && both && shows && stores) {
		KTEST_EXPECT_EQ(sysfs_create_bin_file(both, &write_only_bin), 0);
		KTEST_EXPECT_EQ(sysfs_create_bin_file(both, &empty_bin), 0);
		// The opener is the kernel, whose credentials pass every mode check of the VFS:
		// what is refused here is kernfs's own check.
		const struct {
			const char *file;
			u32 flags;
			int result;
		} cases[] = {
			{"ktest-sysfs-rw/value", O_RDONLY, 0},
			{"ktest-sysfs-rw/value", O_WRONLY, -EACCES},	// mode 0444
			{"ktest-sysfs-show/file", O_RDONLY, 0},
			{"ktest-sysfs-show/file", O_WRONLY, -EACCES},	// no store
			{"ktest-sysfs-store/file", O_WRONLY, 0},
			{"ktest-sysfs-store/file", O_RDONLY, -EACCES},	// no show, mode 0644
			{"ktest-sysfs-store/file", O_RDWR, -EACCES},
			{"ktest-sysfs-rw/wo", O_WRONLY, 0},
			{"ktest-sysfs-rw/wo", O_RDONLY, -EACCES},
			{"ktest-sysfs-rw/none", O_RDONLY, -EACCES},
			{"ktest-sysfs-rw/none", O_WRONLY, -EACCES},
		};
		for (const auto &c : cases)
			KTEST_EXPECT_EQ(fx.open_error(c.file, c.flags), c.result);

		// A file opened for reading takes no write, and a new mode counts at the next open.
		file *f = fx.open("ktest-sysfs-rw/value", O_RDONLY);
		KTEST_EXPECT(!IS_ERR(f));
		if (!IS_ERR(f)) {
			// The open for reading decides here: the write is refused although the attribute has a
			// store callback.
			KTEST_EXPECT_EQ(sysfs_mount_fixture::write_at(f, "1", 1, 0), -EBADF);
			sysfs_mount_fixture::close(f);
		}
		KTEST_EXPECT_EQ(sysfs_chmod_file(both, &value_attr.attr, 0644), 0);
		// The same open gave -EACCES in the table above; after the change to 0644 it succeeds, as
		// the store callback was there all along.
		KTEST_EXPECT_EQ(fx.open_error("ktest-sysfs-rw/value", O_WRONLY), 0);
		// This attribute is named "file", and the directory of this kobject has no such file.
		KTEST_EXPECT_EQ(sysfs_chmod_file(both, &rw_mode_attr, 0644), -ENOENT);
	}
	kobject_put(stores);
	kobject_put(shows);
	kobject_put(both);
}

// ---- Groups ----

namespace {

sysfs_attribute shown_attr = {"shown", 0444};
sysfs_attribute hidden_attr = {"hidden", 0444};
sysfs_attribute widened_attr = {"widened", 0444};
sysfs_attribute *visibility_attrs[] = {&shown_attr, &hidden_attr, &widened_attr, nullptr};
sysfs_binary_attribute group_bin = {{"blob", 0400}, 16, nullptr, bin_record, nullptr, nullptr};
sysfs_binary_attribute *group_bins[] = {&group_bin, nullptr};
// Swaps which of shown and hidden has a file: true gives shown only, false gives hidden only.
bool hide_the_hidden = true;
int seen_indices;

u16
choose_visibility(kobject *, sysfs_attribute *attr, int index)
{
	// Appends the index as a decimal digit: 0, then 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. A call
	// for the binary attribute would add a further digit.
	seen_indices = seen_indices * 10 + index;
	if (attr == &hidden_attr)
		return hide_the_hidden ? 0 : 0444;
	// Only the write bit is returned; joined with the declared 0444 it makes the 0644 that the
	// test expects.
	if (attr == &widened_attr)
		return 0200;
	return hide_the_hidden ? 0444 : 0;
}

const sysfs_attribute_set named_group = {"grp", choose_visibility, visibility_attrs, group_bins};
// Without a name the files go straight into the kobject's directory, which is what lets
// sysfs_update_group run on files that already exist.
const sysfs_attribute_set own_dir_group = {nullptr, choose_visibility, visibility_attrs,
					   nullptr};

// The permission bits of dir/name, or -1 when it is absent.
int
mode_of(kernfs_node *dir, const char *name)
{
	kernfs_node *kn = kernfs_find_and_get(dir, name);
	if (!kn)
		return -1;
	// The mask drops the file type bits and keeps the permission bits, so the result compares
	// directly with an octal mode.
	const int mode = kn->mode & 07777;
	kernfs_put(kn);
	return mode;
}

} // namespace

KTEST(sysfs, groups_follow_their_visibility_callback)
{
	kobject *kobj = kobject_create_and_add("ktest-sysfs-group", nullptr);
	KTEST_ASSERT(kobj);
	hide_the_hidden = true;
	seen_indices = 0;
	KTEST_EXPECT_EQ(sysfs_create_group(kobj, &named_group), 0);
	KTEST_EXPECT_EQ(seen_indices, 12);	// indices 0, 1, 2
	kernfs_node *grp = kernfs_find_and_get(kobj->node, "grp");
	KTEST_EXPECT(grp);
	KTEST_EXPECT_EQ(mode_of(grp, "shown"), 0444);
	KTEST_EXPECT_EQ(mode_of(grp, "hidden"), -1);
	KTEST_EXPECT_EQ(mode_of(grp, "widened"), 0644);
	// The blob keeps its declared 0400, as the callback is not asked about binary attributes.
	KTEST_EXPECT_EQ(mode_of(grp, "blob"), 0400);
	kernfs_put(grp);
	sysfs_remove_group(kobj, &named_group);
	// Removing a named group takes its directory away as well.
	KTEST_EXPECT_EQ(mode_of(kobj->node, "grp"), -1);

	// An update asks again: a file that turned invisible goes, one that turned visible comes.
	KTEST_EXPECT_EQ(sysfs_create_group(kobj, &own_dir_group), 0);
	// Flipped between create and update, so the second round of calls gives the opposite answers
	// for shown and hidden.
	hide_the_hidden = false;
	KTEST_EXPECT_EQ(sysfs_update_group(kobj, &own_dir_group), 0);
	KTEST_EXPECT_EQ(mode_of(kobj->node, "shown"), -1);
	KTEST_EXPECT_EQ(mode_of(kobj->node, "hidden"), 0444);
	KTEST_EXPECT_EQ(mode_of(kobj->node, "widened"), 0644);
	sysfs_remove_group(kobj, &own_dir_group);
	KTEST_EXPECT_EQ(mode_of(kobj->node, "hidden"), -1);

	// Without a directory an update is refused, not a crash.
	kobject bare = {};
	// Initialised but never added, so its node stays null and the update returns before it touches
	// any directory.
	kobject_init(&bare, &dynamic_kobject_type);
	KTEST_EXPECT_EQ(sysfs_update_group(&bare, &own_dir_group), -EINVAL);
	kobject_put(kobj);
}

// ---- Removal against a running show ----

namespace {

// Shared by the test, the reader thread and the remover thread. The flags are volatile so that the
// polling loops read them again on each pass.
struct slow_show_state {
	volatile bool entered;
	volatile bool release;
	volatile bool removed;
	volatile ssize_t read_result;
	file *reader_file;
	kobject *kobj;
	char text[16];
} slow;

ssize_t
show_slowly(kobject *, kobject_attribute *, char *buf)
{
	// Set before the wait, so the test knows that the show is running when it starts the removal.
	slow.entered = true;
	while (!slow.release)
		msleep(1);
	memcpy(buf, "done\n", 5);
	return 5;
}

kobject_attribute slow_attr = {{"slow", 0444}, show_slowly, nullptr};

int
slow_reader_main(void *)
{
	// Asks for one byte less than the array holds; as the state was zeroed, the text stays
	// terminated for the string comparison.
	slow.read_result = sysfs_mount_fixture::read_at(slow.reader_file, slow.text,
							sizeof slow.text - 1, 0);
	// Stays alive until told to stop, because kthread_stop needs a thread that has not already
	// exited and gone away.
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

int
remover_main(void *)
{
	// Blocks while show_slowly is running, so removed is set only after the removal has finished.
	sysfs_remove_file(slow.kobj, &slow_attr.attr);
	slow.removed = true;
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

// Polls up to 500 times with a sleep of at least 1 ms, so a flag that is never set fails the test
// after half a second or more instead of hanging it. The flag is read once more at the end, which
// counts a change during the last sleep.
bool
eventually(const volatile bool &flag)
{
	for (int i = 0; i < 500 && !flag; i++)
		msleep(1);
	return flag;
}

} // namespace

KTEST(sysfs, removal_waits_for_a_running_show_and_later_opens_fail)
{
	sysfs_mount_fixture fx;
	kobject_attribute *const attrs[] = {&slow_attr, nullptr};
	kobject *kobj = kobject_with("ktest-sysfs-slow", attrs);
	KTEST_EXPECT(fx.m && kobj);
	if (!fx.m || !kobj) {
		kobject_put(kobj);
		return;
	}
	// Has to come before the threads start, since it also clears the flags they wait on.
	memset(&slow, 0, sizeof slow);
	slow.kobj = kobj;
	// Both files and the path are taken while the attribute exists. They cover three later cases:
	// a read in progress, a file opened but not yet read, and an open through a path that was
	// already looked up.
	slow.reader_file = fx.open("ktest-sysfs-slow/slow", O_RDONLY);
	file *idle = fx.open("ktest-sysfs-slow/slow", O_RDONLY);
	path held = {};
	const int held_err = fx.lookup("ktest-sysfs-slow/slow", &held);
	KTEST_EXPECT(!IS_ERR(slow.reader_file) && !IS_ERR(idle) && !held_err);
	if (IS_ERR(slow.reader_file) || IS_ERR(idle) || held_err) {
		kobject_put(kobj);
		return;
	}

	task_struct *reader = kthread_run(slow_reader_main, nullptr, "ktest_sysfs_read");
	// Waits until the show has begun; otherwise the removal could come first and have nothing to
	// wait for.
	KTEST_EXPECT(!IS_ERR(reader) && eventually(slow.entered));
	task_struct *remover = kthread_run(remover_main, nullptr, "ktest_sysfs_rm");
	KTEST_EXPECT(!IS_ERR(remover));
	// Gives the remover time to reach its wait, so that the check for removed being false means
	// something.
	msleep(20);
	KTEST_EXPECT(!slow.removed);		// draining the running show
	// The name is gone from the directory although the show is still running, so the lookup itself
	// fails.
	KTEST_EXPECT_EQ(fx.open_error("ktest-sysfs-slow/slow", O_RDONLY), -ENOENT);
	// The held path skips the lookup and gets as far as the open of the removed node, hence
	// -ENODEV instead of -ENOENT.
	file *late = dentry_open(&held, O_RDONLY, nullptr);
	KTEST_EXPECT_EQ(PTR_ERR(late), -ENODEV);
	if (!IS_ERR(late))
		sysfs_mount_fixture::close(late);

	// Lets the show return, which ends the reader's read and then the remover's wait. Both threads
	// have to get past these before kthread_stop can finish.
	slow.release = true;
	KTEST_EXPECT(eventually(slow.removed));
	// The read that was under way still delivers its 5 bytes; the removal does not cut it short.
	KTEST_EXPECT_EQ(slow.read_result, 5);
	KTEST_EXPECT_STREQ(slow.text, "done\n");
	char buf[8];
	// This file was opened before the removal, but its first read comes after it, so show is not
	// called.
	KTEST_EXPECT_EQ(sysfs_mount_fixture::read_at(idle, buf, sizeof buf, 0), -ENODEV);
	KTEST_EXPECT_EQ(fx.open_error("ktest-sysfs-slow/slow", O_RDONLY), -ENOENT);

	// The threads are stopped before the files are closed and the kobject is dropped, since the
	// reader uses reader_file and the remover uses kobj.
	if (!IS_ERR(reader))
		(void)kthread_stop(reader);
	if (!IS_ERR(remover))
		(void)kthread_stop(remover);
	path_put(&held);
	sysfs_mount_fixture::close(idle);
	sysfs_mount_fixture::close(slow.reader_file);
	kobject_put(kobj);
}

} // namespace kernel
