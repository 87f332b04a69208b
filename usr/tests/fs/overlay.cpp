// The overlay file system as a program sees it, over two tmpfs mounts of its own: edits of
// lower files land in the upper layer and leave the lower one as it was, removals leave
// whiteouts, a directory made again over a removed one is opaque, merged listings hold each
// name once, copy-up keeps owner, mode, times and extended attributes, merged directories
// are not renamed, and the mount refusals with their messages. One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/mount.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// Runs a fixed sequence of checks against an overlay at m, whose lower layer is the tmpfs at l and
// whose upper and work directories lie in the tmpfs at u. fixture_make builds the trees, and the
// groups then act through m and look into l and u/upper directly to see which layer changed. They
// share that state, so their order counts: the exchange in rename_checks needs the opaque gonedir
// left by whiteout_and_opaque_checks, and object_kind_checks expects dir/a to be renamed away
// already. The file helpers turn a failure into a negative errno or an empty result, so a broken
// step ends as a failed case.
const char mount_options[] = "lowerdir=l,upperdir=u/upper,workdir=u/work";

long
length(const char *s)
{
	long n = 0;
	while (s[n])
		n++;
	return n;
}

// Takes the length separately because text filled by a system call has no closing zero. A text of
// 5 bytes and a word of 3 give the starts 0 to 2; a word longer than the text gives false.
bool
contains(const char *text, long len, const char *word)
{
	const long n = length(word);
	for (long i = 0; i + n <= len; i++) {
		long j = 0;
		while (j < n && text[i + j] == word[j])
			j++;
		if (j == n)
			return true;
	}
	return false;
}

// Returns 0 or the negative error of the open or write, not the byte count, so a caller can
// compare with 0 or an errno. Callers that append pass flags without O_CREAT, so a missing file is
// an error and is not made.
long
write_file(const char *name, const char *text, u32 flags = O_CREAT | O_WRONLY | O_TRUNC)
{
	const long fd = sys_open(name, flags, 0644);
	if (fd < 0)
		return fd;
	const long n = sys_write(fd, text, u32(length(text)));
	sys_close(fd);
	return n < 0 ? n : 0;
}

// The file's text (at most 63 bytes), or "" when it cannot be read.
const char *
read_file(const char *name)
{
	// One buffer serves every call: a returned text lasts only until the next read_file and must
	// be compared before that.
	static char buf[64];
	buf[0] = 0;
	const long fd = sys_open(name, O_RDONLY, 0);
	if (fd < 0)
		return buf;
	const long n = sys_read(fd, buf, sizeof buf - 1);
	// A failed read gives a negative n, which must not be used as an index; it becomes the empty
	// string.
	buf[n > 0 ? n : 0] = 0;
	sys_close(fd);
	return buf;
}

bool
lstat(const char *name, user_stat64 *st)
{
	*st = {};
	return sys_lstat64(name, st) == 0;
}

// A whiteout is a character device with device number 0, so the rdev test tells it from a real
// node such as dev/null. Ask with a path below u/upper, since through m the name is hidden.
bool
is_whiteout(const char *name)
{
	user_stat64 st;
	return lstat(name, &st) && (st.mode & S_IFMT) == S_IFCHR && st.rdev == 0;
}

// How often each of the names appears in the directory, and how many names it holds.
struct listing {
	// Slots in use in names and counts, which belong together by index. It stays 0 when the
	// directory cannot be opened, whereas an empty directory has 2, for . and ..
	int entries;
	int count_of(const char *name) const
	{
		for (int i = 0; i < entries; i++)
			if (text_equal(names[i], name))
				return counts[i];
		return 0;
	}
	char names[32][16];
	int counts[32];
};

// Tallies names instead of only collecting them: if a merge returned b once from each layer,
// entries would look right and only the count of 2 would give it away.
listing
list_dir(const char *dir)
{
	listing l = {};
	const long fd = sys_open(dir, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return l;
	// The records are read in place through a linux_dirent64 pointer, whose 64-bit fields want
	// this alignment.
	alignas(8) static char buf[2048];
	long got;
	while ((got = sys_getdents64(fd, buf, sizeof buf)) > 0) {
		for (long off = 0; off < got;) {
			auto *e = reinterpret_cast<linux_dirent64 *>(buf + off);
			int i = 0;
			while (i < l.entries && !text_equal(l.names[i], e->d_name))
				i++;
			// A new name takes the next slot. Once 32 names are held a further one is dropped, and
			// i is then 32, which the test before the count uses to stay inside the array.
			if (i == l.entries && l.entries < 32) {
				long k = 0;
				for (; e->d_name[k] && k < 15; k++)
					l.names[i][k] = e->d_name[k];
				l.names[i][k] = 0;
				l.entries++;
			}
			if (i < 32)
				l.counts[i]++;
			off += e->d_reclen;
		}
	}
	sys_close(fd);
	return l;
}

// Hands back the raw result, so that a check can tell -ENODATA from an attribute that is there; a
// size of 0 asks only for the length.
long
xattr_value(const char *name, const char *key, char *value, u32 size)
{
	return sys_getxattr(name, key, value, size);
}

bool
xattr_is(const char *name, const char *key, const char *want)
{
	// Attribute values are stored without a closing zero. The zeroed buffer, with one byte held
	// back from the call, supplies it for text_equal.
	char value[32] = {};
	const long n = xattr_value(name, key, value, sizeof value - 1);
	return n == length(want) && text_equal(value, want);
}

long
mount_overlay(const char *options)
{
	return sys_mount("overlay", "m", "overlay", 0, options);
}

// Fills the upper layer and makes the mount points as well as the lower tree. A parent must stand
// before its children in the list, since each mkdir makes one level.
bool
make_lower_tree()
{
	static const char *const dirs[] = {"l/dir", "l/gonedir", "l/sub", "l/sub/deep",
					   "u/upper", "u/upper/dir", "u/work", "m", "other",
					   "c,d", "u/upper2", "u/work2", "m2", "u/upper3",
					   "u/work3", "m3", "u/work4", "u/work4/work", "m4", "l/dev"};
	for (const char *d : dirs)
		if (sys_mkdir(d, 0755) != 0) {
			print("overlay fixture dir %s\n", d);
			return false;
		}
	// dir gets a in the lower layer only, b in both and c in the upper one only, which the merged
	// listing counts on. The file left keeps u/work4/work from being empty, for the -EEXIST case
	// in mount_checks.
	static const char *const files[] = {"l/file", "l/dir/a", "l/dir/b", "l/gone",
					    "l/gonedir/x", "l/owned", "l/sub/deep/f", "l/trunc",
					    "u/upper/dir/b", "u/upper/dir/c", "c,d/f", "l/plain",
					    "l/linked", "l/dev/keep",
					    "u/work4/work/left"};
	for (const char *f : files)
		if (write_file(f, "lower data") != 0) {
			print("overlay fixture file %s\n", f);
			return false;
		}
	// A file whose copy needs the owner's identity, fixed times and attributes.
	const timespec times[2] = {{1000000, 0}, {2000000, 0}};
	// The calls run in the order written, and their results are looked at afterwards. l/sub gets
	// its times only after l/sub/deep exists, because making an entry would move the directory's
	// mtime again.
	const long steps[] = {sys_symlink("some/target", "l/link"),
			      sys_mknod("l/dev/null", S_IFCHR | 0666, (MEM_MAJOR << 8) | 3),
			      sys_chown("l/owned", 1000, 1000), sys_chmod("l/owned", 0640),
			      sys_setxattr("l/owned", "security.color", "blue", 4, 0),
			      sys_setxattr("l/owned", "trusted.t", "x", 1, 0),
			      sys_utimensat(AT_FDCWD, "l/owned", times, 0), sys_chmod("l/sub", 0711),
			      sys_utimensat(AT_FDCWD, "l/sub", times, 0)};
	for (long r : steps)
		if (r != 0) {
			print("overlay fixture step: %ld\n", r);
			return false;
		}
	return true;
}

// The chain stops at the first failure, so the trees are made only once both tmpfs mounts stand;
// files written earlier would be hidden beneath them. Upper and work directories share the mount
// at u, as the overlay demands.
bool
fixture_make()
{
	return enter_fixture_dir("/tmp-overlay-") && sys_mkdir("l", 0755) == 0 &&
	       sys_mkdir("u", 0755) == 0 && sys_mount("tmpfs", "l", "tmpfs", 0, nullptr) == 0 &&
	       sys_mount("tmpfs", "u", "tmpfs", 0, nullptr) == 0 && make_lower_tree();
}

// The kernel log holds the message (the log is read as a whole, newest last).
bool
logged(const char *message)
{
	static char log[16384];
	const long n = sys_syslog(3, log, sizeof log);
	return n > 0 && contains(log, n, message);
}

// Every case expects -EINVAL, so the message in the kernel log is what shows which rule refused
// the mount. unknown_option has a null message and is judged by its errno alone.
void
refusal_checks()
{
	sys_mkdir("u/upper/w", 0755);
	const struct {
		const char *name;
		const char *options;
		long result;
		const char *message;
	} cases[] = {
		{"missing_lowerdir", "upperdir=u/upper,workdir=u/work", -EINVAL,
		 "overlayfs: missing upperdir or lowerdir or workdir"},
		{"unknown_option", "lowerdir=l,upperdir=u/upper,workdir=u/work,colour=red", -EINVAL,
		 nullptr},
		{"unresolvable_lowerdir", "lowerdir=nosuch,upperdir=u/upper,workdir=u/work", -EINVAL,
		 "overlayfs: failed to resolve 'nosuch': -2"},
		{"workdir_inside_upperdir", "lowerdir=l,upperdir=u/upper,workdir=u/upper/w", -EINVAL,
		 "overlayfs: workdir and upperdir must be separate subtrees"},
		{"workdir_on_another_mount", "lowerdir=l,upperdir=u/upper,workdir=other", -EINVAL,
		 "overlayfs: workdir and upperdir must reside under the same mount"},
		{"upperdir_not_a_directory", "lowerdir=l/file,upperdir=u/upper/dir/b,workdir=u/work",
		 -EINVAL, "overlayfs: upperdir or lowerdir or workdir not a directory"},
	};
	for (const auto &c : cases) {
		check_eq(c.name, mount_overlay(c.options), c.result);
		if (c.message)
			check(c.message, logged(c.message));
	}
	// Must go before the real mount: a w left in the upper layer would show as m/w, and the later
	// mknod of m/w would meet an existing name instead of the -EPERM it expects.
	sys_rmdir("u/upper/w");
}

// A file's text holds the word (at most 16 KiB of it are read).
bool
file_contains(const char *name, const char *word)
{
	static char text[16384];
	const long fd = sys_open(name, O_RDONLY, 0);
	if (fd < 0)
		return false;
	long n = 0, got;
	// A read of a proc file may return less than was asked for, so this goes on until end of file,
	// an error or a full buffer.
	while (n < long(sizeof text) && (got = sys_read(fd, text + n, u32(sizeof text - n))) > 0)
		n += got;
	sys_close(fd);
	return contains(text, n, word);
}

// Statistics, the options shown back (escapes kept), stacking limits and a work directory
// that cannot be made afresh.
void
mount_checks()
{
	user_statfs64 st = {};
	check("statfs_reports_the_overlay_type",
	      sys_statfs64("m", sizeof st, &st) == 0 && st.type == 0x794C7630);
	// The backslash keeps the comma from ending the option's value, so lowerdir names the single
	// directory c,d of the fixture.
	check_eq("an_escaped_comma_names_one_directory",
		 sys_mount("overlay", "m2", "overlay", 0,
			   "lowerdir=c\\,d,upperdir=u/upper2,workdir=u/work2"),
		 0);
	check("the_lower_directory_has_the_comma", name_exists("m2/f"));
	// A proc of this program's own: the system may have mounted none.
	check("the_options_are_shown_back_escaped",
	      sys_mkdir("proc", 0755) == 0 && sys_mount("proc", "proc", "proc", 0, nullptr) == 0 &&
		      file_contains("proc/mounts", "lowerdir=c\\,d,upperdir=u/upper2,workdir=u/work2"));
	sys_umount("proc");
	// m2 is an overlay over plain file systems, so m3 on top of it is the second level. Both stay
	// mounted for the next table, where m3 as a lower layer would make a third.
	check_eq("an_overlay_may_be_a_layer",
		 sys_mount("overlay", "m3", "overlay", 0, "lowerdir=m2,upperdir=u/upper3,workdir=u/work3"),
		 0);
	const struct {
		const char *name;
		const char *options;
		long result;
		const char *message;
	} cases[] = {
		{"a_third_level_is_refused", "lowerdir=m3,upperdir=u/upper,workdir=u/work4", -EINVAL,
		 "overlayfs: maximum fs stacking depth exceeded"},
		{"a_leftover_work_directory_that_is_not_empty",
		 "lowerdir=l,upperdir=u/upper3,workdir=u/work4", -EEXIST,
		 "overlayfs: failed to create directory u/work4/work"},
	};
	for (const auto &c : cases) {
		check_eq(c.name, sys_mount("overlay", "m4", "overlay", 0, c.options), c.result);
		check(c.message, logged(c.message));
	}
	sys_umount("m3");
	sys_umount("m2");

	// up and wk have to be made while r is still writable, so the remount comes last. If a step
	// fails, the case below compares -1 with 0 and fails without trying the mount.
	const bool read_only_upper =
		sys_mkdir("r", 0755) == 0 && sys_mount("tmpfs", "r", "tmpfs", 0, nullptr) == 0 &&
		sys_mkdir("r/up", 0755) == 0 && sys_mkdir("r/wk", 0755) == 0 &&
		sys_mount(nullptr, "r", nullptr, MOUNT_REMOUNT | MOUNT_RDONLY, nullptr) == 0;
	check_eq("a_read_only_upper_layer_still_mounts",
		 read_only_upper ? sys_mount("overlay", "m4", "overlay", 0,
					     "lowerdir=l,upperdir=r/up,workdir=r/wk")
				 : -1,
		 0);
	check("overlayfs: failed to create work directory (EROFS), mounting read-only",
	      logged("overlayfs: failed to create work directory (EROFS), mounting read-only"));
	check_eq("and_refuses_changes", write_file("m4/file", "x", O_WRONLY | O_APPEND), -EROFS);
	check("but_reads_the_lower_layer", text_equal(read_file("m4/file"), "lower data"));
	sys_umount("m4");
	sys_umount("r");
}

// Looks at an edit from three sides: the fixture's "lower data" plus "+edit" must read "lower
// data+edit" through m and in u/upper, while l still gives "lower data".
void
edit_checks()
{
	check_eq("append_to_a_lower_file", write_file("m/file", "+edit", O_WRONLY | O_APPEND), 0);
	check("the_overlay_shows_the_edit", text_equal(read_file("m/file"), "lower data+edit"));
	check("the_lower_file_is_unchanged", text_equal(read_file("l/file"), "lower data"));
	check("the_upper_layer_holds_the_copy", text_equal(read_file("u/upper/file"), "lower data+edit"));

	check("a_read_only_open_copies_nothing",
	      text_equal(read_file("m/dir/a"), "lower data") && !name_exists("u/upper/dir/a"));
	// Nothing is written through this descriptor, so the size of 0 found in the upper layer comes
	// from O_TRUNC alone.
	const long fd = sys_open("m/trunc", O_WRONLY | O_TRUNC, 0);
	sys_close(fd);
	user_stat64 st;
	check("open_with_truncation_makes_an_empty_upper_file",
	      fd >= 0 && lstat("u/upper/trunc", &st) && st.size == 0 &&
		      text_equal(read_file("l/trunc"), "lower data"));
}

void
whiteout_and_opaque_checks()
{
	// The calls run while the table is filled, top to bottom; the loop only reports them. rmdir
	// gives -ENOTEMPTY as long as the lower x shows through, and succeeds once a whiteout hides x.
	const struct {
		const char *name;
		long got;
		long want;
	} steps[] = {
		{"unlink_of_a_lower_file", sys_unlink("m/gone"), 0},
		{"rmdir_of_a_non_empty_lower_directory", sys_rmdir("m/gonedir"), -ENOTEMPTY},
		{"unlink_inside_it", sys_unlink("m/gonedir/x"), 0},
		{"rmdir_once_empty", sys_rmdir("m/gonedir"), 0},
	};
	for (const auto &s : steps)
		check_eq(s.name, s.got, s.want);
	check("a_whiteout_hides_the_file", is_whiteout("u/upper/gone") && !name_exists("m/gone") &&
						   name_exists("l/gone"));
	check("a_whiteout_hides_the_directory", is_whiteout("u/upper/gonedir") &&
							!name_exists("m/gonedir") && name_exists("l/gonedir/x"));
	// edit_checks left file in both layers, so its count of 1 also shows that the root listing is
	// merged.
	const listing root = list_dir("m");
	check("removed_names_vanish_from_the_listing",
	      root.count_of("gone") == 0 && root.count_of("gonedir") == 0 &&
		      root.count_of("file") == 1);

	check_eq("mkdir_over_the_whiteout", sys_mkdir("m/gonedir", 0755), 0);
	// x still lies in l/gonedir. Without the opaque mark it would show again and the listing would
	// have 3 entries instead of . and .. alone.
	const listing again = list_dir("m/gonedir");
	check("the_new_directory_is_opaque",
	      again.entries == 2 && xattr_is("u/upper/gonedir", "trusted.overlay.opaque", "y"));
	char value[8], list[64];
	check_eq("the_opaque_mark_is_hidden_through_the_overlay",
		 xattr_value("m/gonedir", "trusted.overlay.opaque", value, sizeof value),
		 -ENODATA);
	check_eq("the_opaque_mark_is_left_out_of_the_listing",
		 sys_listxattr("m/gonedir", list, sizeof list), 0);
	// With a buffer the private name is filtered out and 0 is returned, but the size query is not
	// filtered: 22 characters and the closing zero make 23.
	check_eq("a_size_query_counts_it_all", sys_listxattr("m/gonedir", nullptr, 0),
		 length("trusted.overlay.opaque") + 1);
	check_eq("write_file_over_a_whiteout", write_file("m/gone", "new"), 0);
	check("the_new_file_replaces_the_whiteout",
	      text_equal(read_file("m/gone"), "new") && !is_whiteout("u/upper/gone"));

	const listing merged = list_dir("m/dir");
	check("a_merged_listing_holds_each_name_once",
	      merged.entries == 5 && merged.count_of(".") == 1 && merged.count_of("..") == 1 &&
		      merged.count_of("a") == 1 && merged.count_of("b") == 1 &&
		      merged.count_of("c") == 1);
	const long fd = sys_open("m/dir", O_RDONLY | O_DIRECTORY, 0);
	check_eq("a_merged_directory_seeks_only_from_start_or_here", sys_lseek(fd, 0, 2), -EINVAL);
	sys_close(fd);
	user_stat64 st;
	user_stat64 root_st;
	check("a_merged_directory_has_one_link_and_the_overlay_device",
	      lstat("m/dir", &st) && lstat("m", &root_st) && st.nlink == 1 &&
		      st.dev == root_st.dev);
	// A character device numbered 0 is the very form of a whiteout, so it may not be made through
	// the overlay.
	check_eq("mknod_of_a_whiteout_is_eperm", sys_mknod("m/w", S_IFCHR | 0644, 0), -EPERM);
}

void
copy_up_checks()
{
	check_eq("setxattr_copies_up", sys_setxattr("m/owned", "trusted.new", "1", 1, 0), 0);
	user_stat64 lower, upper;
	// The expected owner and mode are those the fixture gave l/owned; 07777 strips the file type
	// bits. The setxattr that caused the copy changes neither mtime nor atime, so both must match
	// the lower file.
	check("copy_up_keeps_owner_mode_and_times",
	      lstat("l/owned", &lower) && lstat("u/upper/owned", &upper) && upper.uid == 1000 &&
		      upper.gid == 1000 && (upper.mode & 07777) == 0640 &&
		      upper.mtime_sec == lower.mtime_sec && upper.atime_sec == lower.atime_sec);
	check("copy_up_keeps_the_extended_attributes",
	      xattr_is("u/upper/owned", "security.color", "blue") &&
		      xattr_is("u/upper/owned", "trusted.t", "x") &&
		      xattr_is("u/upper/owned", "trusted.new", "1") &&
		      xattr_value("l/owned", "trusted.new", nullptr, 0) == -ENODATA);
	check_eq("private_attributes_cannot_be_set",
		 sys_setxattr("m/file", "trusted.overlay.opaque", "y", 1, 0), -EPERM);

	check_eq("chmod_deep_in_lower_directories", sys_chmod("m/sub/deep/f", 0600), 0);
	user_stat64 sub;
	// u/upper/sub and u/upper/sub/deep have to exist before f can be copied. Making deep moves the
	// mtime of sub to the present, so finding 2000000 shows that the time was set after that.
	check("parents_are_copied_first_with_their_attributes",
	      lstat("u/upper/sub/deep/f", &upper) && (upper.mode & 07777) == 0600 &&
		      lstat("u/upper/sub", &sub) && (sub.mode & 07777) == 0711 &&
		      sub.mtime_sec == 2000000 && (sub.mode & S_IFMT) == S_IFDIR);
}

// Renaming only the upper part of a merged directory would leave the lower part under the old
// name, hence -EXDEV. sub has an upper directory too by now, made by the chmod in copy_up_checks.
void
rename_checks()
{
	check_eq("rename_of_a_merged_directory_is_exdev", sys_rename("m/dir", "m/dir2"), -EXDEV);
	check_eq("rename_of_a_lower_directory_is_exdev", sys_rename("m/sub", "m/sub2"), -EXDEV);
	// The comma runs mkdir first and drops its result; if it fails, the rename fails and the case
	// shows it. new2 stays for the exchange below.
	check_eq("rename_of_an_upper_directory", (sys_mkdir("m/new", 0755), sys_rename("m/new",
										  "m/new2")),
		 0);
	check_eq("rename_of_a_lower_file", sys_rename("m/dir/a", "m/a2"), 0);
	check("it_leaves_a_whiteout", is_whiteout("u/upper/dir/a") && !name_exists("m/dir/a") &&
					      text_equal(read_file("m/a2"), "lower data"));
	// gonedir hides a lower directory, new2 hides nothing: the mark must follow the place.
	check_eq("exchange_of_an_opaque_and_a_plain_directory",
		 sys_renameat2(AT_FDCWD, "m/gonedir", AT_FDCWD, "m/new2", RENAME_EXCHANGE), 0);
	char value[4];
	// gonedir is now the former new2 and lies over l/gonedir, where x would show through without
	// the mark. The former gonedir, now new2, has nothing beneath it and must have lost its mark.
	check("the_directory_now_over_the_lower_one_is_opaque",
	      xattr_is("u/upper/gonedir", "trusted.overlay.opaque", "y") &&
		      xattr_value("u/upper/new2", "trusted.overlay.opaque", value, sizeof value) ==
			      -ENODATA);
}

// Copy-up of the other object kinds, links, removal of a merged directory that holds
// whiteouts, and a directory moved onto a whiteout.
void
object_kind_checks()
{
	// readlink writes no closing zero, so the zeroed array supplies it; 11 is the length of
	// some/target.
	char target[32] = {};
	check("lchown_copies_a_symlink_up_with_its_target",
	      sys_lchown("m/link", 0, 0) == 0 &&
		      sys_readlink("u/upper/link", target, sizeof target - 1) == 11 &&
		      text_equal(target, "some/target"));
	user_stat64 st;
	check("chmod_copies_a_device_node_up_with_its_number",
	      sys_chmod("m/dev/null", 0600) == 0 && lstat("u/upper/dev/null", &st) &&
		      st.rdev == ((MEM_MAJOR << 8) | 3) && (st.mode & 07777) == 0600 &&
		      lstat("m/dev/null", &st) && (st.mode & 07777) == 0600);
	check_eq("removing_a_missing_attribute_fails", sys_removexattr("m/plain", "trusted.none"),
		 -ENODATA);
	// No earlier group touches plain, so its absence from the upper layer shows that the failed
	// removal made no copy.
	check("and_copies_nothing_up", !name_exists("u/upper/plain"));
	check("a_hard_link_to_a_lower_file_links_the_copy",
	      sys_link("m/linked", "m/hard") == 0 && lstat("u/upper/hard", &st) && st.nlink == 2 &&
		      text_equal(read_file("m/hard"), "lower data"));

	// dir holds b (both layers) and c (upper only); a is already renamed away.
	check("emptying_a_merged_directory",
	      sys_unlink("m/dir/b") == 0 && sys_unlink("m/dir/c") == 0 &&
		      is_whiteout("u/upper/dir/b"));
	// The directory looks empty through m, yet u/upper/dir still holds the whiteouts of a and b,
	// which have to be cleared before it can go.
	check_eq("rmdir_of_a_merged_directory_holding_whiteouts", sys_rmdir("m/dir"), 0);
	check("it_becomes_a_whiteout", is_whiteout("u/upper/dir") && !name_exists("m/dir"));
	check_eq("an_upper_directory_renamed_onto_the_whiteout",
		 (sys_mkdir("m/fresh", 0755), sys_rename("m/fresh", "m/dir")), 0);
	// fresh now lies over l/dir, so without the mark a and b would be listed again; 2 entries are
	// . and .. alone. The whiteout it replaced must not turn up under the old name either.
	check("leaves_no_whiteout_and_is_opaque",
	      !name_exists("u/upper/fresh") && !name_exists("m/fresh") &&
		      xattr_is("u/upper/dir", "trusted.overlay.opaque", "y") &&
		      list_dir("m/dir").entries == 2);
}

} // namespace

// Without the fixture no group runs and the one failed case is the result. At the end the overlay
// is unmounted before the two mounts that hold its layers.
int
main()
{
	const bool ready = fixture_make();
	check("fixture_directory", ready);
	if (ready) {
		refusal_checks();
		check_eq("mount", mount_overlay(mount_options), 0);
		mount_checks();
		edit_checks();
		whiteout_and_opaque_checks();
		copy_up_checks();
		rename_checks();
		object_kind_checks();
		check_eq("umount", sys_umount("m"), 0);
		sys_umount("u");
		sys_umount("l");
	}
	return check_summary();
}
