// Several processes at once on a flash file system, each checking what it wrote, so that a
// host test can tell whether concurrent writers and the garbage collector lost or mixed up
// any byte, here and after a fresh mount.
//
//   jffs2_stress ballast DIR KEEP
//	DIR/ballast and DIR/chaff written in alternating 4 KiB pieces until statfs shows at
//	most KEEP bytes free, then DIR/chaff removed: every block written is left half live,
//	half obsolete, so that reclaiming space means moving live data ("ballast: wrote N,
//	free F").
//   jffs2_stress run DIR PROCS OPS SEED
//	PROCS processes, each OPS operations on its own files DIR/pP/f0..f3 (write anew,
//	append, overwrite in place, truncate down or up, rename over another, unlink, with an
//	fsync now and then and a read-back of the file touched now and then, and setting and
//	removing an extended attribute of few values), on its own names
//	DIR/shared/pP-0..3 and directories DIR/shared/pP-4..5 (made with a file in them,
//	renamed, removed) in a directory they all share, and on DIR/shared/common, which
//	each replaces by rename; then each checks all its files and names ("stress: process P:
//	N operations, E errors"); last the parent checks the shared directory ("stress: done,
//	E errors").
//   jffs2_stress verify DIR PROCS OPS SEED
//	the same checks of what run left, its operations replayed in memory only.
//   jffs2_stress fixture DIR
//	the small tree below DIR whose nodes a host test damages (fixture_files below):
//	"fixture: done".
//   jffs2_stress read PATH
//	reads the file to its end: "read: PATH N bytes" or "read: PATH error E".
//
// What a process does depends on SEED and its number only, never on the others: the state
// it leaves is known without its output. Each line reporting a fault starts "stress: ".
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr int slots = 4;		// own files and own shared names per process
constexpr int dir_slots = 2;		// own directories in the shared one: pP-4, pP-5
constexpr int names_per_proc = slots + dir_slots;
constexpr long max_size = 16 * 1024;	// the longest file a process keeps
constexpr long max_procs = 7;	// a bit for each shared name below the one of common
constexpr long inner_size = 300;	// the file in each of those directories
constexpr long shared_size = 100;	// DIR/shared/pP-K made as K: shared_size + 37 * K bytes
constexpr long common_size = 2000;

// x = x * 1103515245 + 12345, the top bits of each step.
struct random {
	u32 x;
	u32 next()
	{
		x = x * 1103515245u + 12345u;
		return x >> 8;
	}
	long below(long n) { return long(next() % u32(n)); }
};

// The bytes a write with this seed puts down: random ones, or for one seed in four runs of
// one byte, which the compressors shrink.
void
content(char *out, long n, u32 seed)
{
	random r{seed};
	const bool runs = (seed & 3) == 0;
	for (long i = 0; i < n;) {
		const char byte = char(r.next());
		long run = runs ? 1 + r.below(64) : 1;
		for (; run > 0 && i < n; run--)
			out[i++] = byte;
	}
}

struct file_model {
	bool exists;
	int xattr;	// the value of user.tag, -1 for none
	long size;
	char data[max_size];
};

// Few values, so that files of all processes share them (the file system keeps one copy).
constexpr int xattr_values = 4;
constexpr char xattr_name[] = "user.tag";

long
xattr_value(char *out, int value)
{
	char *at = out;
	for (int i = 0; i <= value; i++)
		at = text_append_number(text_append(at, "value-"), value);
	return at - out;
}

struct shared_name {
	bool exists;
	u32 seed;
	long size;	// that of the name it was made as
};

// What one process has done: its files as they must read, and its random state.
struct process_model {
	long proc;
	random r;
	file_model files[slots];
	shared_name shared[slots];
	shared_name dirs[dir_slots];	// directory pP-(slots + K) holding a file "inner"
	u32 common_seed;	// the last version it put at DIR/shared/common, 0 for none
	long errors;
};

process_model model;
char io_buffer[max_size + 1];
char scratch[max_size];
char listing[4096] __attribute__((aligned(8)));

const char *base_dir;

char *
own_path(char *out, int slot)
{
	char *at = text_append_number(text_append(text_append(out, base_dir), "/p"), model.proc);
	if (slot >= 0)
		text_append_number(text_append(at, "/f"), slot);
	return out;
}

// DIR/shared, or in it pPROC-SLOT, or name when given.
char *
shared_path(char *out, long proc, int slot, const char *name = nullptr)
{
	char *at = text_append(text_append(out, base_dir), "/shared");
	if (name)
		text_append(text_append(at, "/"), name);
	else if (proc >= 0)
		text_append_number(text_append(text_append_number(text_append(at, "/p"), proc), "-"),
				   slot);
	return out;
}

char *
common_path(char *out, const char *name)
{
	return shared_path(out, -1, 0, name);
}

void
fault(const char *what, const char *path, long err)
{
	print("stress: process %ld: %s %s: error %ld\n", model.proc, what, path, -err);
	model.errors++;
}

// Writes n bytes at pos of fd (pos < 0: where the file position is): 0 or the error.
long
write_all(long fd, const char *data, long n, long pos)
{
	const long wrote = pos < 0 ? sys_write(fd, data, n) : sys_pwrite64(fd, data, n, 0, u32(pos), 0);
	if (wrote < 0)
		return wrote;
	return wrote == n ? 0 : -EIO;
}

// One write through a fresh descriptor, fsync'd when asked: 0 or the first error.
long
write_file_range(const char *path, u32 flags, const char *data, long n, long pos, bool sync)
{
	const long fd = sys_open(path, O_WRONLY | flags, 0644);
	if (fd < 0)
		return fd;
	long err = write_all(fd, data, n, pos);
	if (!err && sync)
		err = sys_fsync(fd);
	const long closed = sys_close(fd);
	return err ? err : closed;
}

// The file at path reads as exactly n bytes of want.
bool
reads_as(const char *path, const char *want, long n)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0) {
		fault("open", path, fd);
		return false;
	}
	user_stat64 st = {};
	long err = sys_fstat64(fd, &st);
	long got = 0;
	while (!err && got <= n) {
		const long r = sys_read(fd, io_buffer + got, max_size + 1 - got);
		if (r < 0)
			err = r;
		if (r <= 0)
			break;
		got += r;
	}
	sys_close(fd);
	if (err) {
		fault("read", path, err);
		return false;
	}
	if (st.size != n || got != n) {
		print("stress: process %ld: %s: size %ld, read %ld bytes, want %ld\n", model.proc,
		      path, long(st.size), got, n);
		model.errors++;
		return false;
	}
	for (long i = 0; i < n; i++) {
		if (io_buffer[i] != want[i]) {
			print("stress: process %ld: %s: byte %ld of %ld is 0x%02x, want 0x%02x\n",
			      model.proc, path, i, n, unsigned(u8(io_buffer[i])), unsigned(u8(want[i])));
			model.errors++;
			return false;
		}
	}
	return true;
}

void
check_absent(const char *path)
{
	user_stat64 st;
	const long err = sys_stat64(path, &st);
	if (err != -ENOENT) {
		print("stress: process %ld: %s: stat gives %ld, want ENOENT\n", model.proc, path, err);
		model.errors++;
	}
}

void
check_slot(int slot)
{
	char path[256];
	own_path(path, slot);
	const file_model &f = model.files[slot];
	if (!f.exists) {
		check_absent(path);
		return;
	}
	reads_as(path, f.data, f.size);
	char want[64], got[64];
	const long n = f.xattr < 0 ? -ENODATA : xattr_value(want, f.xattr);
	const long read = sys_getxattr(path, xattr_name, got, sizeof got);
	if (read != n || (n > 0 && !bytes_equal(got, want, n))) {
		print("stress: process %ld: %s: %s gives %ld bytes, want %ld\n", model.proc, path,
		      xattr_name, read, n);
		model.errors++;
	}
}

void
check_shared(int slot)
{
	char path[256];
	shared_path(path, model.proc, slot);
	const shared_name &s = model.shared[slot];
	if (!s.exists) {
		check_absent(path);
		return;
	}
	content(scratch, s.size, s.seed);
	reads_as(path, scratch, s.size);
}

// The model's side of each operation comes first; with io the same is done to the files.
void
op_write_new(int slot, bool io, bool sync)
{
	file_model &f = model.files[slot];
	const long n = model.r.below(8 * 1024);
	const u32 seed = model.r.next();
	content(f.data, n, seed);
	if (!f.exists)
		f.xattr = -1;	// a new inode; an existing one keeps its attributes
	f.exists = true;
	f.size = n;
	char path[256];
	long err = 0;
	if (io)
		err = write_file_range(own_path(path, slot), O_CREAT | O_TRUNC, f.data, n, -1, sync);
	if (err)
		fault("write", path, err);
}

void
op_append(int slot, bool io, bool sync)
{
	file_model &f = model.files[slot];
	long n = 1 + model.r.below(2000);
	const u32 seed = model.r.next();
	if (!f.exists)
		return;
	n = f.size + n > max_size ? max_size - f.size : n;
	content(f.data + f.size, n, seed);
	char path[256];
	long err = 0;
	if (io && n)
		err = write_file_range(own_path(path, slot), O_APPEND, f.data + f.size, n, -1, sync);
	f.size += n;
	if (err)
		fault("append", path, err);
}

// Anywhere up to 1000 bytes past the end, leaving a hole between.
void
op_overwrite(int slot, bool io, bool sync)
{
	file_model &f = model.files[slot];
	const long at = model.r.below(f.size + 1000);
	long n = 1 + model.r.below(3000);
	const u32 seed = model.r.next();
	if (!f.exists || at >= max_size)
		return;
	n = at + n > max_size ? max_size - at : n;
	for (long i = f.size; i < at; i++)
		f.data[i] = 0;
	content(f.data + at, n, seed);
	f.size = at + n > f.size ? at + n : f.size;
	char path[256];
	long err = 0;
	if (io)
		err = write_file_range(own_path(path, slot), 0, f.data + at, n, at, sync);
	if (err)
		fault("overwrite", path, err);
}

void
op_truncate(int slot, bool io, bool)
{
	file_model &f = model.files[slot];
	const long size = model.r.below(max_size + 1);
	const bool by_path = model.r.below(2);
	if (!f.exists)
		return;
	for (long i = f.size; i < size; i++)
		f.data[i] = 0;
	f.size = size;
	char path[256];
	long err = 0;
	if (io && by_path) {
		err = sys_truncate64(own_path(path, slot), 0, u32(size), 0);
	} else if (io) {
		const long fd = sys_open(own_path(path, slot), O_WRONLY, 0);
		err = fd < 0 ? fd : sys_ftruncate64(fd, 0, u32(size), 0);
		if (fd >= 0)
			sys_close(fd);
	}
	if (err)
		fault("truncate", path, err);
}

void
op_rename(int slot, bool io, bool)
{
	const int to = int(model.r.below(slots));
	file_model &from = model.files[slot];
	if (!from.exists || to == slot)
		return;
	file_model &target = model.files[to];
	target.exists = true;
	target.xattr = from.xattr;
	target.size = from.size;
	for (long i = 0; i < from.size; i++)
		target.data[i] = from.data[i];
	from.exists = false;
	char path[256], path_to[256];
	long err = 0;
	if (io)
		err = sys_rename(own_path(path, slot), own_path(path_to, to));
	if (err)
		fault("rename", path, err);
}

void
op_unlink(int slot, bool io, bool)
{
	file_model &f = model.files[slot];
	if (!f.exists)
		return;
	f.exists = false;
	char path[256];
	const long err = io ? sys_unlink(own_path(path, slot)) : 0;
	if (err)
		fault("unlink", path, err);
}

// user.tag set to one of the few values, or removed.
void
op_xattr(int slot, bool io, bool)
{
	file_model &f = model.files[slot];
	const int value = int(model.r.below(xattr_values + 1));
	if (!f.exists)
		return;
	const bool remove = value == xattr_values;
	const long want = remove && f.xattr < 0 ? -ENODATA : 0;
	f.xattr = remove ? -1 : value;
	char path[256], text[64];
	long err = 0;
	if (io && remove)
		err = sys_removexattr(own_path(path, slot), xattr_name);
	else if (io)
		err = sys_setxattr(own_path(path, slot), xattr_name, text, xattr_value(text, value), 0);
	if (io && err != want)
		fault(remove ? "removexattr" : "setxattr", path, err);
}

// A name of its own in the shared directory: made, or renamed over another, or removed.
void
op_shared(int slot, bool io, bool sync)
{
	shared_name &s = model.shared[slot];
	const int to = int(model.r.below(slots));
	const bool remove = model.r.below(2);
	const u32 seed = model.r.next();
	char path[256], path_to[256];
	shared_path(path, model.proc, slot);
	long err = 0;
	if (!s.exists) {
		s = {true, seed, shared_size + 37 * slot};
		content(scratch, s.size, seed);
		if (io)
			err = write_file_range(path, O_CREAT | O_EXCL, scratch, s.size, -1, sync);
	} else if (remove || to == slot) {
		s.exists = false;
		if (io)
			err = sys_unlink(path);
	} else {
		model.shared[to] = s;
		s.exists = false;
		if (io)
			err = sys_rename(path, shared_path(path_to, model.proc, to));
	}
	if (err)
		fault("shared", path, err);
}

char *
inner_path(char *out, int slot)
{
	shared_path(out, model.proc, slots + slot);
	text_append(out + text_length(out), "/inner");
	return out;
}

// A directory of its own in the shared one, with a file in it: made, renamed to its other
// name (refused while that one exists, as it is not empty), or emptied and removed.
void
op_dir(int, bool io, bool)
{
	const int slot = int(model.r.below(dir_slots));
	const int to = int(model.r.below(dir_slots));
	const bool remove = model.r.below(2);
	const u32 seed = model.r.next();
	shared_name &d = model.dirs[slot];
	char path[256], other[256];
	shared_path(path, model.proc, slots + slot);
	long err = 0, want = 0;
	if (!d.exists) {
		d = {true, seed, inner_size};
		content(scratch, inner_size, seed);
		if (io)
			err = sys_mkdir(path, 0755);
		if (io && !err)
			err = write_file_range(inner_path(other, slot), O_CREAT | O_EXCL, scratch,
					       inner_size, -1, false);
	} else if (remove || to == slot) {
		d.exists = false;
		if (io)
			err = sys_unlink(inner_path(other, slot));
		if (io && !err)
			err = sys_rmdir(path);
	} else if (model.dirs[to].exists) {
		want = -ENOTEMPTY;
		if (io)
			err = sys_rename(path, shared_path(other, model.proc, slots + to));
	} else {
		model.dirs[to] = d;
		d.exists = false;
		if (io)
			err = sys_rename(path, shared_path(other, model.proc, slots + to));
	}
	if (io && err != want && !(want == -ENOTEMPTY && err == -EEXIST))
		fault("dir", path, err);
}

void
check_dir(int slot)
{
	char path[256];
	const shared_name &d = model.dirs[slot];
	if (!d.exists) {
		check_absent(shared_path(path, model.proc, slots + slot));
		return;
	}
	content(scratch, d.size, d.seed);
	reads_as(inner_path(path, slot), scratch, d.size);
}

void
common_bytes(char *out, u32 seed)
{
	content(out, common_size, seed);
}

// A new version of the file all processes replace, through a temporary name of its own.
void
op_common(int, bool io, bool)
{
	const u32 seed = model.r.next() | 1;
	model.common_seed = seed;
	if (!io)
		return;
	char tmp[256], path[256], name[16];
	text_append_number(text_append(name, "tmp-p"), model.proc);
	common_bytes(scratch, seed);
	long err = write_file_range(common_path(tmp, name), O_CREAT | O_TRUNC, scratch,
				    common_size, -1, true);
	if (!err)
		err = sys_rename(tmp, common_path(path, "common"));
	if (err)
		fault("common", tmp, err);
}

using operation = void (*)(int slot, bool io, bool sync);

// Weighted: data operations most often, the directory ones now and then. Those before
// own_operations act on the process's own files.
const operation operations[] = {
	op_write_new, op_write_new, op_append, op_append, op_append, op_overwrite,
	op_overwrite, op_overwrite, op_truncate, op_truncate, op_rename, op_unlink,
	op_xattr, op_xattr, op_shared, op_shared, op_dir, op_dir, op_common,
};
constexpr long operation_count = sizeof operations / sizeof operations[0];
constexpr long own_operations = 14;

void
step(bool io)
{
	const long which = model.r.below(operation_count);
	const int slot = int(model.r.below(slots));
	const bool sync = model.r.below(6) == 0;
	const bool read_back = model.r.below(4) == 0;
	operations[which](slot, io, sync);
	if (io && read_back && which < own_operations)
		check_slot(slot);
}

void
model_start(long proc, long seed)
{
	model.proc = proc;
	model.r = random{u32(seed) ^ u32(proc * 0x9e3779b9u)};
	for (int i = 0; i < slots; i++) {
		model.files[i].exists = false;
		model.files[i].xattr = -1;
		model.shared[i].exists = false;
	}
	for (int i = 0; i < dir_slots; i++)
		model.dirs[i].exists = false;
	model.common_seed = 0;
	model.errors = 0;
}

// The names of a directory, each with the bit of its slot in *seen; names outside want
// are faults. Returns false when the directory cannot be read.
bool
names_of(const char *dir, bool (*want)(const char *name, u64 *bit), u64 *seen)
{
	const long fd = sys_open(dir, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0) {
		fault("open", dir, fd);
		return false;
	}
	*seen = 0;
	for (;;) {
		const long n = sys_getdents64(fd, listing, sizeof listing);
		if (n < 0)
			fault("getdents64", dir, n);
		if (n <= 0)
			break;
		for (long at = 0; at < n;) {
			const auto *d = reinterpret_cast<const linux_dirent64 *>(listing + at);
			at += d->d_reclen;
			u64 bit = 0;
			if (text_equal(d->d_name, ".") || text_equal(d->d_name, ".."))
				continue;
			if (!want(d->d_name, &bit) || (*seen & bit)) {
				print("stress: process %ld: %s: unexpected name %s\n", model.proc, dir,
				      d->d_name);
				model.errors++;
			}
			*seen |= bit;
		}
	}
	sys_close(fd);
	return true;
}

bool
own_name(const char *name, u64 *bit)
{
	if (name[0] != 'f' || name[1] < '0' || name[1] >= '0' + slots || name[2])
		return false;
	*bit = 1ull << (name[1] - '0');
	return true;
}

constexpr u64 common_bit = 1ull << 63;

// pP-K gets bit P * names_per_proc + K, common the top bit.
bool
shared_entry(const char *name, u64 *bit)
{
	if (text_equal(name, "common")) {
		*bit = common_bit;
		return true;
	}
	if (name[0] != 'p' || name[1] < '0' || name[1] >= '0' + max_procs || name[2] != '-' ||
	    name[3] < '0' || name[3] >= '0' + names_per_proc || name[4])
		return false;
	*bit = 1ull << ((name[1] - '0') * names_per_proc + (name[3] - '0'));
	return true;
}

void
check_own_files()
{
	for (int i = 0; i < slots; i++) {
		check_slot(i);
		check_shared(i);
	}
	for (int i = 0; i < dir_slots; i++)
		check_dir(i);
	char dir[256];
	u64 seen = 0, want = 0;
	for (int i = 0; i < slots; i++)
		want |= model.files[i].exists ? 1ull << i : 0;
	if (names_of(own_path(dir, -1), own_name, &seen) && seen != want) {
		print("stress: process %ld: %s lists files 0x%x, want 0x%x\n", model.proc, dir,
		      u32(seen), u32(want));
		model.errors++;
	}
}

u64
shared_bits()
{
	u64 bits = model.common_seed ? common_bit : 0;
	const long first = model.proc * names_per_proc;
	for (int i = 0; i < slots; i++)
		bits |= model.shared[i].exists ? 1ull << (first + i) : 0;
	for (int i = 0; i < dir_slots; i++)
		bits |= model.dirs[i].exists ? 1ull << (first + slots + i) : 0;
	return bits;
}

// The shared directory holds exactly the names the processes left, and common is the last
// version of one of them.
long
check_shared_dir(u64 want, const u32 *common_seeds, long procs)
{
	model.proc = -1;
	model.errors = 0;
	char dir[256], path[256];
	u64 seen = 0;
	if (names_of(shared_path(dir, -1, 0), shared_entry, &seen) && seen != want) {
		print("stress: %s lists names 0x%x%08x, want 0x%x%08x\n", dir, u32(seen >> 32),
		      u32(seen), u32(want >> 32), u32(want));
		model.errors++;
	}
	if (!(want & common_bit))
		return model.errors;
	const long fd = sys_open(common_path(path, "common"), O_RDONLY, 0);
	const long got = fd < 0 ? fd : sys_read(fd, io_buffer, common_size + 1);
	if (fd >= 0)
		sys_close(fd);
	bool found = false;
	for (long p = 0; p < procs && !found && got == common_size; p++) {
		if (!common_seeds[p])
			continue;
		common_bytes(scratch, common_seeds[p]);
		found = bytes_equal(scratch, io_buffer, common_size);
	}
	if (!found) {
		print("stress: %s (%ld bytes) is no process's last version\n", path, got);
		model.errors++;
	}
	return model.errors;
}

void
make_dir(const char *path)
{
	const long err = sys_mkdir(path, 0755);
	if (err && err != -EEXIST)
		fault("mkdir", path, err);
}

int
finish(long errors)
{
	print("stress: done, %ld errors\n", errors);
	return errors ? 1 : 0;
}

int
run(long procs, long ops, long seed)
{
	char path[256];
	make_dir(base_dir);
	make_dir(shared_path(path, -1, 0));
	long errors = model.errors;
	long pids[max_procs];
	print_flush();	// else each child would print it again
	for (long p = 0; p < procs; p++) {
		pids[p] = sys_fork();
		if (pids[p] == 0) {
			model_start(p, seed);
			make_dir(own_path(path, -1));
			for (long i = 0; i < ops; i++)
				step(true);
			check_own_files();
			print("stress: process %ld: %ld operations, %ld errors\n", p, ops, model.errors);
			print_flush();
			sys_exit(model.errors ? 1 : 0);
		}
		if (pids[p] < 0) {
			print("stress: fork: error %ld\n", -pids[p]);
			return finish(errors + 1);
		}
	}
	// Only now does the parent learn, from the replayed models, what the shared directory
	// must hold.
	u64 want = 0;
	u32 common_seeds[max_procs];
	for (long p = 0; p < procs; p++) {
		int status = 0;
		const long got = sys_wait4(pids[p], &status, 0, 0);
		if (got != pids[p] || status != 0) {
			print("stress: process %ld: wait %ld, status 0x%x\n", p, got, unsigned(status));
			errors++;
		}
		model_start(p, seed);
		for (long i = 0; i < ops; i++)
			step(false);
		want |= shared_bits();
		common_seeds[p] = model.common_seed;
	}
	return finish(errors + check_shared_dir(want, common_seeds, procs));
}

int
verify(long procs, long ops, long seed)
{
	long errors = 0;
	u64 want = 0;
	u32 common_seeds[max_procs];
	for (long p = 0; p < procs; p++) {
		model_start(p, seed);
		for (long i = 0; i < ops; i++)
			step(false);
		check_own_files();
		print("stress: process %ld: %ld operations replayed, %ld errors\n", p, ops,
		      model.errors);
		errors += model.errors;
		want |= shared_bits();
		common_seeds[p] = model.common_seed;
	}
	return finish(errors + check_shared_dir(want, common_seeds, procs));
}

int
ballast(long keep)
{
	char path[256], chaff[256];
	text_append(text_append(path, base_dir), "/ballast");
	text_append(text_append(chaff, base_dir), "/chaff");
	const long fd = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	const long fd_chaff = sys_open(chaff, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	long wrote = 0, err = fd < 0 ? fd : fd_chaff;
	for (u32 piece = 1; err >= 0 && free_bytes(base_dir) > keep; piece++) {
		content(io_buffer, 4096, piece * 2);
		err = write_all(piece & 1 ? fd : fd_chaff, io_buffer, 4096, -1);
		wrote += piece & 1 ? 4096 : 0;
	}
	if (err >= 0)
		err = sys_fsync(fd);
	sys_close(fd);
	sys_close(fd_chaff);
	if (err >= 0)
		err = sys_unlink(chaff);
	print("ballast: wrote %ld, free %ld, error %ld\n", wrote, free_bytes(base_dir), -err);
	return err < 0 ? 1 : 0;
}

// A fixture file: n bytes of seed (0: zeros) written and fsync'd, then n2 bytes at at2 as
// that offset of the file seed2 would make, so that each is a node of its own; then the
// mode when given. A size of 0 is a directory.
struct fixture_file {
	const char *name;
	long n;
	u32 seed;
	long at2, n2;
	u32 seed2;
	u32 mode;
};

// good/ fills most of a block, filler closes it, bad/ lies in the next: the files whose
// nodes a host test damages, with the files they must then read as (-ref).
const fixture_file fixture_files[] = {
	{"good", 0, 0, 0, 0, 0, 0},
	{"good/keep-0", 2000, 5, 0, 0, 0, 0},
	{"good/keep-1", 4000, 9, 0, 0, 0, 0},
	{"good/keep-2", 6000, 8, 0, 0, 0, 0},
	{"filler", 64 * 1024, 13, 0, 0, 0, 0},
	{"bad", 0, 0, 0, 0, 0, 0},
	// A damaged newest node over older data brings the older data back.
	{"bad/older", 6000, 17, 1000, 500, 21, 0},
	{"bad/older-ref", 6000, 17, 0, 0, 0, 0},
	// A damaged first data node under a newer attribute node leaves a hole.
	{"bad/hole", 6000, 25, 0, 0, 0, 0600},
	{"bad/hole-ref", 4096, 0, 4096, 6000 - 4096, 25, 0},
	{"bad/victim-name", 500, 29, 0, 0, 0, 0},
	{"bad/victim-header", 2000, 33, 0, 0, 0, 0},
	{"bad/victim-record", 2000, 37, 0, 0, 0, 0},
	{"bad/keep-3", 3000, 41, 0, 0, 0, 0},
};

// Bytes [skip, skip + n) of what seed makes (zeros for seed 0).
void
fixture_bytes(char *out, long n, u32 seed, long skip)
{
	content(scratch, skip + n, seed);
	for (long i = 0; i < n; i++)
		out[i] = seed ? scratch[skip + i] : 0;
}

int
fixture()
{
	char path[256];
	for (const fixture_file &f : fixture_files) {
		text_append(text_append(text_append(path, base_dir), "/"), f.name);
		long err = 0;
		if (!f.n) {
			err = sys_mkdir(path, 0755);
		} else {
			const long fd = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
			err = fd < 0 ? fd : 0;
			// The filler is written in pieces, each a seed of its own: the buffers hold
			// 16 KiB.
			for (long done = 0; !err && done < f.n; done += max_size) {
				const long n = f.n - done < max_size ? f.n - done : max_size;
				fixture_bytes(io_buffer, n, f.seed ? f.seed + u32(done) : 0, 0);
				err = write_all(fd, io_buffer, n, done);
			}
			if (!err)
				err = sys_fsync(fd);
			if (!err && f.n2) {
				fixture_bytes(io_buffer, f.n2, f.seed2, f.at2);
				err = write_all(fd, io_buffer, f.n2, f.at2);
			}
			if (!err && f.mode)
				err = sys_fchmod(fd, f.mode);
			if (!err)
				err = sys_fsync(fd);
			if (fd >= 0)
				sys_close(fd);
		}
		if (err)
			return print("fixture: %s: error %ld\n", path, -err), 1;
	}
	print("fixture: done\n");
	return 0;
}

int
read_whole(const char *path)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	long total = 0, got = fd < 0 ? fd : 1;
	while (got > 0) {
		got = sys_read(fd, io_buffer, sizeof io_buffer);
		total += got > 0 ? got : 0;
	}
	if (fd >= 0)
		sys_close(fd);
	if (got < 0)
		return print("read: %s error %ld\n", path, -got), 1;
	print("read: %s %ld bytes\n", path, total);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	const bool procs_ok = argc == 6 && text_decimal(argv[3]) >= 1 && text_decimal(argv[3]) <= max_procs;
	if (argc >= 3)
		base_dir = argv[2];
	if (argc == 3 && text_equal(argv[1], "fixture"))
		return fixture();
	if (argc == 3 && text_equal(argv[1], "read"))
		return read_whole(argv[2]);
	if (argc == 4 && text_equal(argv[1], "ballast"))
		return ballast(text_decimal(argv[3]));
	if (procs_ok && text_equal(argv[1], "run"))
		return run(text_decimal(argv[3]), text_decimal(argv[4]), text_decimal(argv[5]));
	if (procs_ok && text_equal(argv[1], "verify"))
		return verify(text_decimal(argv[3]), text_decimal(argv[4]), text_decimal(argv[5]));
	print("usage: jffs2_stress fixture DIR | read PATH | ballast DIR KEEP | "
	      "run DIR PROCS OPS SEED | verify DIR PROCS OPS SEED (PROCS 1-%ld)\n", max_procs);
	return 2;
}
