// The socket layer's own cost, below any family: creating a socket with its sockfs inode,
// file and descriptor and closing it again, and one sendmsg call with a three-entry
// vector and a name, through a family whose operations do nothing.
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/socket_calls.h>

namespace kernel {

namespace {

// Times two paths through the socket layer using a stub protocol family that each benchmark
// registers for its own run and unregisters at the end. bench_create gives a new socket the
// bench_ops table, so sys_socket, sys_sendmsg and sys_close run their real code and reach empty
// operations at the bottom. Each benchmark does one untimed operation, marks the end of setup,
// repeats it for the fixed number of rounds and marks the start of teardown. A return of 0 means
// nothing was measured.
constexpr int bench_family = 39;
constexpr u32 rounds = 200;

int
bench_release(socket *)
{
	return 0;
}

// Reports the whole length as sent without touching the vector, so a call costs only the import
// and dispatch above it.
int
bench_sendmsg(kiocb *, socket *, msghdr *, size_t total)
{
	return int(total);
}

// A null owner means there is no module to pin. The null sendpage and splice_read slots are
// allowed: kernel_sendpage falls back to sock_no_sendpage, and the splice read of socket files
// answers -EINVAL.
const socket_ops bench_ops = {
	.family = bench_family,
	.owner = nullptr,
	.release = bench_release,
	.bind = sock_no_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = sock_no_getname,
	.poll = sock_no_poll,
	.ioctl = sock_no_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = bench_sendmsg,
	.recvmsg = sock_no_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = nullptr,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
};

// Sets only the operations and attaches no sock, so the layers above must cope with a socket whose
// sk this function never filled.
int
bench_create(net_namespace *, socket *sock, int, int)
{
	sock->ops = &bench_ops;
	return 0;
}

const proto_family bench_proto_family = {bench_family, bench_create, nullptr};

void
bench_close(long fd)
{
	(void)sys_close(unsigned(fd));
	// Flushes deferred file releases inside the round, so the cost of freeing a socket stays with
	// the round that made it.
	fput_deferred_flush();
}

KBENCH(socket_create_and_close, "socket")
{
	if (!slab_allocator_ready() || sock_register(&bench_proto_family))
		return 0;
	// One cycle before the clock starts, so first-use costs stay out of the measured rounds.
	bench_close(sys_socket(bench_family, SOCK_DGRAM, 0));
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++)
		bench_close(sys_socket(bench_family, SOCK_DGRAM, 0));
	kbench_teardown_begins();
	sock_unregister(bench_family);
	return rounds;
}

KBENCH(socket_sendmsg_three_entries_and_a_name, "call")
{
	if (!slab_allocator_ready() || sock_register(&bench_proto_family))
		return 0;
	const long fd = sys_socket(bench_family, SOCK_DGRAM, 0);
	static char data[48];
	static sockaddr_storage name;
	static user_msg_iovec vec[3];
	// Entries start at data + 0, + 16 and + 32, 16 bytes each: together they cover the 48-byte
	// array exactly, and each send totals 48.
	for (int i = 0; i < 3; i++)
		vec[i] = {u32(reinterpret_cast<uintptr_t>(data + 16 * i)), 16};
	user_msghdr msg = {};
	msg.msg_name = u32(reinterpret_cast<uintptr_t>(&name));
	msg.msg_namelen = 16;
	msg.msg_iov = u32(reinterpret_cast<uintptr_t>(vec));
	msg.msg_iovlen = 3;
	const user_ptr<const user_msghdr> umsg(reinterpret_cast<uintptr_t>(&msg));
	(void)sys_sendmsg(int(fd), umsg, 0);
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++)
		(void)sys_sendmsg(int(fd), umsg, 0);
	kbench_teardown_begins();
	// The descriptor must be closed before the family is unregistered, since the socket still uses
	// the family's operations.
	bench_close(fd);
	sock_unregister(bench_family);
	return rounds;
}

} // namespace

} // namespace kernel
