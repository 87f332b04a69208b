// A scripted workload on the writable flash, reporting each step once the kernel has
// returned from it, so that a host test can tell what must survive a power cut.
//
//   jffs2_workload write DIR GEN COUNT
//	from generation 3 on, the files of generation GEN - 2 that exist removed ("workload:
//	removed PATH"); DIR/state replaced by a new 3000-byte one through DIR/state.tmp, fsync and
//	rename ("workload: renamed GEN"); files DIR/gGEN-I (I below COUNT) of 700 + 1900 * I
//	pattern bytes, each written, fsync'd and closed ("workload: fsynced PATH SIZE").
//   jffs2_workload fill DIR ROUNDS
//	ROUNDS times: DIR/fill written in 4 KiB pieces up to three quarters of the space
//	statfs shows free, fsync'd and removed ("fill: round R wrote N of T, free F").
//   jffs2_workload setxattr PATH NAME VALUE, jffs2_workload getxattr PATH NAME
//	sets or shows an extended attribute ("xattr: PATH NAME=VALUE" or "... error E").
//   jffs2_workload rm PATH | rmdir PATH | truncate PATH SIZE | chmod PATH OCTAL |
//   chown PATH UID GID
//	one change of a name or an inode, as klibc's tools have none of these; quiet unless it
//	fails ("workload: OP PATH error E").
//
// Pattern bytes: x = x * 1103515245 + 12345 from the seed, each byte the top 8 bits, the
// seed (GEN << 8 | I) for gGEN-I, 0x5a000000 | GEN for the state file, the round for fill.
#include <uapi/errno.h>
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

constexpr long max_file = 700 + 1900 * 16;
char pattern_buffer[max_file];

struct pattern {
	u32 x;
	void fill(char *out, long n)
	{
		for (long i = 0; i < n; i++) {
			x = x * 1103515245u + 12345u;
			out[i] = char(x >> 24);
		}
	}
};

char *
file_name(char *out, const char *dir, const char *name, long gen = -1, long index = -1)
{
	char *at = text_append(text_append(out, dir), "/");
	at = text_append(at, name);
	if (gen >= 0)
		at = text_append_number(at, gen);
	if (index >= 0)
		at = text_append_number(text_append(at, "-"), index);
	return out;
}

// Writes n pattern bytes from seed to path, fsyncs and closes it: 0 or the first error.
long
write_synced(const char *path, u32 seed, long n)
{
	const long fd = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return fd;
	pattern{seed}.fill(pattern_buffer, n);
	long err = sys_write(fd, pattern_buffer, n);
	if (err >= 0 && err != n)
		err = -EIO;	// a short write to flash
	if (err >= 0)
		err = sys_fsync(fd);
	const long closed = sys_close(fd);
	return err < 0 ? err : closed;
}

int
write_generation(const char *dir, long gen, long count)
{
	char path[256], tmp[256];
	for (long i = 0; gen > 2 && i < count && i < 16; i++) {
		// A power cut may have kept the file from being written.
		const long err = sys_unlink(file_name(path, dir, "g", gen - 2, i));
		if (err == -ENOENT)
			continue;
		if (err)
			return print("workload: %s: error %ld\n", path, -err), 1;
		print("workload: removed %s\n", path);
		print_flush();
	}
	long err = write_synced(file_name(tmp, dir, "state.tmp"), u32(0x5a000000 | gen), 3000);
	if (!err)
		err = sys_rename(tmp, file_name(path, dir, "state"));
	if (err)
		return print("workload: state: error %ld\n", -err), 1;
	print("workload: renamed %ld\n", gen);
	print_flush();
	for (long i = 0; i < count && i < 16; i++) {
		const long size = 700 + 1900 * i;
		err = write_synced(file_name(path, dir, "g", gen, i), u32(gen << 8 | i), size);
		if (err)
			return print("workload: %s: error %ld\n", path, -err), 1;
		print("workload: fsynced %s %ld\n", path, size);
		print_flush();
	}
	print("workload: generation %ld done\n", gen);
	return 0;
}

int
fill_rounds(const char *dir, long rounds)
{
	char path[256];
	file_name(path, dir, "fill");
	for (long r = 0; r < rounds; r++) {
		const long free = free_bytes(dir);
		const long target = free / 4 * 3;
		const long fd = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0)
			return print("fill: open: error %ld\n", -fd), 1;
		pattern p{u32(r)};
		long done = 0, err = 0;
		while (done < target && !err) {
			const long n = target - done < 4096 ? target - done : 4096;
			p.fill(pattern_buffer, n);
			const long wrote = sys_write(fd, pattern_buffer, n);
			if (wrote < 0)
				err = wrote;
			else
				done += wrote;
		}
		if (!err)
			err = sys_fsync(fd);
		sys_close(fd);
		const long removed = sys_unlink(path);
		print("fill: round %ld wrote %ld of %ld, free %ld, error %ld, unlink %ld\n", r, done,
		      target, free, -err, -removed);
		print_flush();
	}
	print("fill: free %ld at the end\n", free_bytes(dir));
	return 0;
}

int
xattr(const char *path, const char *name, const char *value)
{
	long n = 0;
	if (value) {
		n = sys_setxattr(path, name, value, text_length(value), 0);
	} else {
		n = sys_getxattr(path, name, pattern_buffer, 256);
		value = pattern_buffer;
		pattern_buffer[n > 0 ? n : 0] = 0;
	}
	if (n < 0)
		return print("xattr: %s %s error %ld\n", path, name, -n), 1;
	print("xattr: %s %s=%s\n", path, name, value);
	return 0;
}

long
octal(const char *text)
{
	long value = 0;
	for (; *text >= '0' && *text <= '7'; text++)
		value = value * 8 + (*text - '0');
	return value;
}

// The one-call changes, by name and argument count.
int
change(int argc, char **argv)
{
	const char *op = argv[1], *path = argv[2];
	long n;
	if (argc == 3 && text_equal(op, "rm"))
		n = sys_unlink(path);
	else if (argc == 3 && text_equal(op, "rmdir"))
		n = sys_rmdir(path);
	else if (argc == 4 && text_equal(op, "truncate"))
		n = sys_truncate(path, text_decimal(argv[3]));
	else if (argc == 4 && text_equal(op, "chmod"))
		n = sys_chmod(path, octal(argv[3]));
	else if (argc == 5 && text_equal(op, "chown"))
		n = sys_lchown(path, text_decimal(argv[3]), text_decimal(argv[4]));
	else
		return -1;
	if (n < 0)
		return print("workload: %s %s error %ld\n", op, path, -n), 1;
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	if (argc == 5 && text_equal(argv[1], "write"))
		return write_generation(argv[2], text_decimal(argv[3]), text_decimal(argv[4]));
	if (argc == 4 && text_equal(argv[1], "fill"))
		return fill_rounds(argv[2], text_decimal(argv[3]));
	if (argc == 5 && text_equal(argv[1], "setxattr"))
		return xattr(argv[2], argv[3], argv[4]);
	if (argc == 4 && text_equal(argv[1], "getxattr"))
		return xattr(argv[2], argv[3], nullptr);
	if (argc >= 3) {
		if (int status = change(argc, argv); status >= 0)
			return status;
	}
	print("usage: jffs2_workload write DIR GEN COUNT | fill DIR ROUNDS | "
	      "setxattr PATH NAME VALUE | getxattr PATH NAME | rm PATH | rmdir PATH | "
	      "truncate PATH SIZE | chmod PATH OCTAL | chown PATH UID GID\n");
	return 2;
}
