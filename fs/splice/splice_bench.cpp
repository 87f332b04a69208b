// What moving file bytes costs per KiB. Into a pipe: splice from a ramfs file (its cached
// pages go into the ring by reference) against read into a buffer and write into the pipe;
// the ring holds everything moved, so no reader runs in the measured part. Into a UNIX
// stream socket: sendfile against read and write, each round's bytes received by the peer
// in both, as the socket holds less than the whole.
#include <kernel/file/fcntl.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/file/sendfile.h>
#include <kernel/fs/splice.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/socket_calls.h>
#include <ktest/file_test_fixture.h>
#include <ktest/namei_test_fixture.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr u32 CHUNK = 65536;
constexpr u32 ROUNDS = 16;			// 1 MiB in all, the largest ring allowed
constexpr u32 KIB_MOVED = CHUNK / 1024 * ROUNDS;

// A ramfs file of CHUNK bytes and a pipe whose ring holds ROUNDS chunks.
struct splice_bench_fixture {
	namei_fixture names;
	private_table_fixture table;
	char *buffer = static_cast<char *>(kmalloc(CHUNK, GFP_KERNEL));
	int file_fd = -1;
	int fds[2] = {-1, -1};

	splice_bench_fixture()
	{
		if (!names.ready() || !buffer)
			return;
		for (u32 i = 0; i < CHUNK; i++)
			buffer[i] = char(i * 7);
		file_fd = int(sys_open(uname("/data"), O_RDWR | O_CREAT, 0600));
		if (file_fd < 0 || sys_write(unsigned(file_fd), kernel_as_user(buffer), CHUNK) != CHUNK)
			file_fd = -1;
		if (pipe_create_fds(fds, 0) ||
		    sys_fcntl64(unsigned(fds[1]), F_SETPIPE_SZ, CHUNK * ROUNDS) < 0)
			file_fd = -1;
	}
	~splice_bench_fixture()
	{
		// The ring holds a megabyte: give it back before the next case runs.
		const int open_fds[] = {fds[0], fds[1], file_fd};
		for (int fd : open_fds) {
			if (fd >= 0)
				(void)sys_close(unsigned(fd));
		}
		fput_deferred_flush();
		(void)sys_unlink(uname("/data"));
		kfree(buffer);
	}
	bool ready() const { return file_fd >= 0; }
};

} // namespace

KBENCH(splice_file_to_pipe, "KiB")
{
	splice_bench_fixture f;
	if (!f.ready())
		return 1;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		s64 off = 0;
		(void)sys_splice(f.file_fd, kernel_as_user(&off), f.fds[1], user_ptr<s64>(), CHUNK, 0);
	}
	kbench_teardown_begins();
	return KIB_MOVED;
}

KBENCH(read_write_file_to_pipe, "KiB")
{
	splice_bench_fixture f;
	if (!f.ready())
		return 1;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		(void)sys_pread64(unsigned(f.file_fd), kernel_as_user(f.buffer), CHUNK, 0, 0, 0);
		(void)sys_write(unsigned(f.fds[1]), kernel_as_user(f.buffer), CHUNK);
	}
	kbench_teardown_begins();
	return KIB_MOVED;
}

namespace {

constexpr u32 SOCKET_CHUNK = 16384;
constexpr u32 SOCKET_ROUNDS = 16;
constexpr u32 SOCKET_KIB_MOVED = SOCKET_CHUNK / 1024 * SOCKET_ROUNDS;

// The same file and a connected UNIX stream pair: [0] the sender, [1] the peer.
struct socket_bench_fixture {
	splice_bench_fixture base;
	int sv[2] = {-1, -1};

	socket_bench_fixture()
	{
		if (base.ready())
			(void)sys_socketpair(AF_UNIX, SOCK_STREAM, 0, kernel_as_user(sv));
	}
	~socket_bench_fixture()
	{
		for (int fd : sv) {
			if (fd >= 0)
				(void)sys_close(unsigned(fd));
		}
		fput_deferred_flush();
	}
	bool ready() const { return base.ready() && sv[1] >= 0; }
	void peer_drain() { (void)sys_read(unsigned(sv[1]), kernel_as_user(base.buffer), CHUNK); }
};

} // namespace

KBENCH(sendfile_file_to_unix_socket, "KiB")
{
	socket_bench_fixture f;
	if (!f.ready())
		return 1;
	kbench_setup_done();
	for (u32 i = 0; i < SOCKET_ROUNDS; i++) {
		s64 off = 0;
		(void)sys_sendfile64(unsigned(f.sv[0]), unsigned(f.base.file_fd), kernel_as_user(&off),
				     SOCKET_CHUNK);
		f.peer_drain();
	}
	kbench_teardown_begins();
	return SOCKET_KIB_MOVED;
}

KBENCH(read_write_file_to_unix_socket, "KiB")
{
	socket_bench_fixture f;
	if (!f.ready())
		return 1;
	kbench_setup_done();
	for (u32 i = 0; i < SOCKET_ROUNDS; i++) {
		(void)sys_pread64(unsigned(f.base.file_fd), kernel_as_user(f.base.buffer), SOCKET_CHUNK,
				  0, 0, 0);
		(void)sys_write(unsigned(f.sv[0]), kernel_as_user(f.base.buffer), SOCKET_CHUNK);
		f.peer_drain();
	}
	kbench_teardown_begins();
	return SOCKET_KIB_MOVED;
}

} // namespace kernel
