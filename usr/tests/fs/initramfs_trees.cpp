// The initial file system as the kernel unpacked it: the test image carries one small tree
// twice, in the plain archive (/initramfs-plain) and in an xz-compressed one
// (/initramfs-xz). Both trees must hold the same names with the same types, modes, owners,
// times, device numbers, link targets and file bytes.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *PLAIN = "/initramfs-plain";
constexpr const char *PACKED = "/initramfs-xz";
constexpr unsigned tree_entries = 9;	// below the tree's root (see usr/init/initramfs.cmake)

unsigned compared;
char first_difference[160];

void
differs(const char *path, const char *what)
{
	if (!first_difference[0])
		text_append(text_append(text_append(first_difference, path), ": "), what);
}

bool
same_bytes(const char *a, const char *b)
{
	static char left[4096], right[4096];
	const long fa = sys_open(a, O_RDONLY, 0), fb = sys_open(b, O_RDONLY, 0);
	bool same = fa >= 0 && fb >= 0;
	while (same) {
		const long na = sys_read(fa, left, sizeof left), nb = sys_read(fb, right, sizeof right);
		same = na == nb && na >= 0 && bytes_equal(left, right, na);
		if (na <= 0)
			break;
	}
	if (fa >= 0)
		sys_close(fa);
	if (fb >= 0)
		sys_close(fb);
	return same;
}

void compare_dir(const char *plain, const char *packed);

void
compare_entry(const char *plain, const char *packed)
{
	user_stat64 a = {}, b = {};
	if (sys_lstat64(plain, &a) || sys_lstat64(packed, &b)) {
		differs(packed, "missing");
		return;
	}
	compared++;
	if (a.mode != b.mode || a.uid != b.uid || a.gid != b.gid || a.rdev != b.rdev ||
	    a.size != b.size || a.mtime_sec != b.mtime_sec)
		differs(packed, "attributes");
	if (S_ISREG(a.mode) && !same_bytes(plain, packed))
		differs(packed, "contents");
	if (S_ISLNK(a.mode)) {
		char ta[128] = {}, tb[128] = {};
		if (sys_readlink(plain, ta, sizeof ta - 1) < 0 ||
		    sys_readlink(packed, tb, sizeof tb - 1) < 0 || !text_equal(ta, tb))
			differs(packed, "link target");
	}
	if (S_ISDIR(a.mode))
		compare_dir(plain, packed);
}

// Every entry of the plain directory against its counterpart; the packed one may hold no
// more entries than the plain one.
void
compare_dir(const char *plain, const char *packed)
{
	static char buffer[2048];
	const long dir = sys_open(plain, O_RDONLY | O_DIRECTORY, 0);
	if (dir < 0) {
		differs(plain, "cannot be read");
		return;
	}
	long entries = 0;
	for (long n; (n = sys_getdents64(dir, buffer, sizeof buffer)) > 0;) {
		for (long at = 0; at < n;) {
			const auto *d = reinterpret_cast<const linux_dirent64 *>(buffer + at);
			at += d->d_reclen;
			if (text_equal(d->d_name, ".") || text_equal(d->d_name, ".."))
				continue;
			entries++;
			char a[256], b[256];
			text_append(text_append(text_append(a, plain), "/"), d->d_name);
			text_append(text_append(text_append(b, packed), "/"), d->d_name);
			compare_entry(a, b);
		}
	}
	sys_close(dir);
	const long other = sys_open(packed, O_RDONLY | O_DIRECTORY, 0);
	long packed_entries = 0;
	for (long n; other >= 0 && (n = sys_getdents64(other, buffer, sizeof buffer)) > 0;)
		for (long at = 0; at < n;) {
			const auto *d = reinterpret_cast<const linux_dirent64 *>(buffer + at);
			at += d->d_reclen;
			packed_entries += !text_equal(d->d_name, ".") && !text_equal(d->d_name, "..");
		}
	if (other >= 0)
		sys_close(other);
	if (packed_entries != entries)
		differs(packed, "other entries");
}

} // namespace

int
main()
{
	compare_entry(PLAIN, PACKED);
	check_eq("every_entry_of_the_tree_is_compared", long(compared), long(tree_entries) + 1);
	check("xz_tree_is_the_plain_tree", !first_difference[0], first_difference);
	return check_summary();
}
