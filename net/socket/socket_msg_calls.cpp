// The message calls: sendmsg and recvmsg with their vectors, names and control data, the
// batch forms sendmmsg and recvmmsg, and socketcall, through which every socket call can
// be reached with its arguments in user memory.
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/file/poll.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/socket_calls.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/fs/fcntl.h>

#include "socket_internal.h"

namespace kernel {

namespace {

// Moves messages between user headers and the protocols. A header is copied in once, its vector
// imported into a kernel array, and one socket_sendmsg_one or socket_recvmsg_one call does the
// transfer; the batch calls repeat that under a single socket lookup. Sends bring control data
// into kernel memory first, whereas receives let the protocol write to the user's buffer and then
// report how much was used. The batch calls prefer a partial count to an error, and sys_recvmmsg
// keeps most late errors in the sock.
constexpr size_t CONTROL_STACK_BYTES = 32;	// a 12-byte header and 20 bytes of data
constexpr u32 CONTROL_LENGTH_MAX = 0x7fffffff;

u32
nonblock_flag(const socket *sock)
{
	return (sock->sk_file->flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
}

// Forms the user address of one field inside a header, so that results can be written back without
// rewriting the whole structure.
template <typename T>
user_ptr<T>
field_of(uintptr_t base, size_t offset)
{
	return user_ptr<T>(base + offset);
}

// The kernel array for a message's vector: the caller's stack array for a few entries,
// else an allocation (freed with vector_free); -EMSGSIZE above MSG_MAXIOV.
iovec *
vector_alloc(u32 count, iovec *stack, int *err)
{
	// A count of 0 also takes the stack array, so a null return means an error and nothing else.
	if (count <= UIO_FASTIOV)
		return stack;
	// Checked before the multiplication below, which keeps the allocation size bounded.
	if (count > MSG_MAXIOV) {
		*err = -EMSGSIZE;
		return nullptr;
	}
	auto *iov = static_cast<iovec *>(kmalloc(count * sizeof(iovec), GFP_KERNEL));
	if (!iov)
		*err = -ENOMEM;
	return iov;
}

void
vector_free(iovec *iov, const iovec *stack)
{
	if (iov != stack)
		kfree(iov);
}

// A send's control data in kernel memory: small ones on the caller's stack, larger ones
// charged to the sock's option memory.
int
control_copy_in(socket *sock, const user_msghdr *um, msghdr *m, u8 *stack, void **allocated)
{
	*allocated = nullptr;
	// The length is cast to int for the charged allocation, so larger values are refused first.
	if (um->msg_controllen > CONTROL_LENGTH_MAX)
		return -ENOBUFS;
	// Leaves the message's control pointer null, as the zeroed header had it.
	if (!um->msg_controllen)
		return 0;
	void *ctl = stack;
	// 32 bytes still fit on the stack and 33 need an allocation. Without a sock there is nothing
	// to charge, so the larger case fails with -ENOBUFS.
	if (um->msg_controllen > CONTROL_STACK_BYTES) {
		ctl = sock->sk ? sock_kmalloc(sock->sk, int(um->msg_controllen), GFP_KERNEL) : nullptr;
		if (!ctl)
			return -ENOBUFS;
		*allocated = ctl;
	}
	// *allocated is already set, so the caller frees the block on a fault too.
	if (copy_from_user(ctl, user_ptr<const void>(um->msg_control), um->msg_controllen))
		return -EFAULT;
	m->msg_control = ctl;
	m->msg_controllen = um->msg_controllen;
	return 0;
}

// One message of sendmsg or sendmmsg, its header already copied in.
int
socket_sendmsg_one(socket *sock, const user_msghdr *um, unsigned flags)
{
	iovec stack[UIO_FASTIOV];
	int err = 0;
	iovec *iov = vector_alloc(um->msg_iovlen, stack, &err);
	if (!iov)
		return err;
	msghdr m = {};
	sockaddr_storage address;
	// Aligned so that the control header's 32-bit fields can be read in place.
	alignas(4) u8 control[CONTROL_STACK_BYTES];
	void *allocated = nullptr;
	const long total = msghdr_iovec_import(um, &m, iov, &address, MSGHDR_IMPORT_SEND);
	if (total < 0) {
		err = int(total);
	} else if ((err = control_copy_in(sock, um, &m, control, &allocated)) == 0) {
		m.msg_flags = flags | nonblock_flag(sock);
		err = sock_sendmsg(sock, &m, size_t(total));
	}
	// Reached on success and failure alike. The size must equal the one charged in
	// control_copy_in, or the sock's option memory count would drift.
	if (allocated)
		sock_kfree_s(sock->sk, allocated, int(um->msg_controllen));
	vector_free(iov, stack);
	return err;
}

// One message of recvmsg or recvmmsg: the name, flags and control length written back
// into the user's header; *received_flags the message's flags.
int
socket_recvmsg_one(socket *sock, uintptr_t uheader, const user_msghdr *um, unsigned flags,
		   unsigned *received_flags)
{
	iovec stack[UIO_FASTIOV];
	int err = 0;
	iovec *iov = vector_alloc(um->msg_iovlen, stack, &err);
	if (!iov)
		return err;
	msghdr m = {};
	sockaddr_storage address;
	const long total = msghdr_iovec_import(um, &m, iov, &address, MSGHDR_IMPORT_RECV);
	if (total < 0) {
		vector_free(iov, stack);
		return int(total);
	}
	// Control data is not staged in the kernel on a receive; the protocol gets the user's address
	// and the room available.
	m.msg_control_user = user_ptr<void>(um->msg_control);
	m.msg_controllen = um->msg_controllen;
	// On input this field carries only the close-on-exec request for passed descriptors;
	// afterwards it holds the flags reported to the user. The receive flags themselves go in as an
	// argument.
	m.msg_flags = flags & MSG_CMSG_CLOEXEC;
	m.msg_namelen = 0;
	flags |= nonblock_flag(sock);
	err = sock_recvmsg(sock, &m, size_t(total), int(flags));
	vector_free(iov, stack);
	if (err < 0)
		return err;
	// Kept apart because err is reused by the copy-out steps, while the byte count is what must be
	// returned.
	const int len = err;
	if (um->msg_name) {
		err = socket_copy_address_to_user(
			&address, m.msg_namelen, user_ptr<void>(um->msg_name),
			field_of<int>(uheader, __builtin_offsetof(user_msghdr, msg_namelen)));
		if (err < 0)
			return err;
	}
	// msg_controllen now holds the room left, so the difference is what was written: 64 given and
	// 40 left reports 24.
	const u32 control_used = um->msg_controllen - u32(m.msg_controllen);
	if (put_user(s32(m.msg_flags), field_of<s32>(uheader, __builtin_offsetof(user_msghdr, msg_flags))) ||
	    put_user(control_used, field_of<u32>(uheader, __builtin_offsetof(user_msghdr, msg_controllen))))
		return -EFAULT;
	*received_flags = m.msg_flags;
	return len;
}

// The pending error of the socket's sock, taken.
int
sock_error_take(socket *sock)
{
	// The plain load keeps the usual no-error case free of an atomic write. The exchange then
	// makes sure that of several callers only one gets the error.
	if (!sock->sk || !__atomic_load_n(&sock->sk->err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sock->sk->err, 0, __ATOMIC_SEQ_CST);
}

// call(sock, header) with the socket fd names and the user's message header copied in;
// call's result, or the error of either step.
template <typename Call>
long
with_socket_and_msghdr(int fd, user_ptr<const user_msghdr> msg, Call call)
{
	// The reference lives until call has returned, so the callback may use the socket freely but
	// must not keep it.
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	user_msghdr um;
	const int err = socket_copy_msghdr_from_user(&um, msg);
	if (err < 0)
		return err;
	return call(sock, &um);
}

} // namespace

long
sys_sendmsg(int fd, user_ptr<const user_msghdr> msg, unsigned flags)
{
	return with_socket_and_msghdr(fd, msg, [flags](socket *sock, user_msghdr *um) {
		return socket_sendmsg_one(sock, um, flags);
	});
}

long
sys_recvmsg(int fd, user_ptr<user_msghdr> msg, unsigned flags)
{
	return with_socket_and_msghdr(fd, msg, [msg, flags](socket *sock, user_msghdr *um) {
		// A single receive has no use for the flags here; they have already been written to the
		// user's header.
		unsigned received;
		return socket_recvmsg_one(sock, msg.unsafe_address(), um, flags, &received);
	});
}

long
sys_sendmmsg(int fd, user_ptr<user_mmsghdr> mmsg, u32 vlen, unsigned flags)
{
	if (vlen > MMSG_SEND_MAX)
		vlen = MMSG_SEND_MAX;
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	int err = 0;
	u32 sent = 0;
	for (; sent < vlen; sent++) {
		// The message header is the first member of a batch entry, so the same address serves for
		// both; sent = 2 gives the base plus two entry sizes.
		const uintptr_t entry = mmsg.unsafe_address() + sent * sizeof(user_mmsghdr);
		user_msghdr um;
		err = socket_copy_msghdr_from_user(&um, user_ptr<const user_msghdr>(entry));
		if (err < 0)
			break;
		err = socket_sendmsg_one(sock, &um, flags);
		if (err < 0)
			break;
		if (put_user(u32(err), field_of<u32>(entry, __builtin_offsetof(user_mmsghdr, msg_len)))) {
			err = -EFAULT;
			break;
		}
	}
	// An error counts only if nothing was sent: a failure on the fourth of five messages returns 3
	// and drops the error, while a failure on the first returns it. A vlen of 0 returns 0.
	return sent ? long(sent) : err;
}

// Receives until vlen messages have come, an error occurs, the deadline passes or out-of-band data
// arrives. The timeout is validated before the descriptor is looked up, so a bad one is reported
// first.
long
sys_recvmmsg(int fd, user_ptr<user_mmsghdr> mmsg, u32 vlen, unsigned flags,
	     user_ptr<timespec> timeout)
{
	const bool timed = timeout.unsafe_address() != 0;
	timespec left = {};
	ktime_t end = 0;
	if (timed) {
		if (copy_from_user(&left, timeout, sizeof left))
			return -EFAULT;
		// Converts the relative timeout into an end time once, so the time used by earlier
		// messages counts against later ones.
		if (poll_timeout_set(&end, left.tv_sec, left.tv_nsec))
			return -EINVAL;
	}
	socket_ref ref(fd);
	socket *sock = ref.get();
	if (!sock)
		return ref.error();
	// Reports an error left by an earlier call, including one stored at the end of this function,
	// before receiving anything.
	if (const int pending = sock_error_take(sock))
		return pending;

	int err = 0;
	u32 received = 0;
	while (received < vlen) {
		const uintptr_t entry = mmsg.unsafe_address() + received * sizeof(user_mmsghdr);
		user_msghdr um;
		err = socket_copy_msghdr_from_user(&um, user_ptr<const user_msghdr>(entry));
		if (err < 0)
			break;
		unsigned msg_flags = 0;
		// MSG_WAITFORONE steers this loop only and is removed before the flags reach the protocol.
		err = socket_recvmsg_one(sock, entry, &um, flags & ~MSG_WAITFORONE, &msg_flags);
		if (err < 0)
			break;
		if (put_user(u32(err), field_of<u32>(entry, __builtin_offsetof(user_mmsghdr, msg_len)))) {
			err = -EFAULT;
			break;
		}
		err = 0;
		received++;
		// The first message may be waited for; from the second on, the call takes only what is
		// already queued.
		if (flags & MSG_WAITFORONE)
			flags |= MSG_DONTWAIT;
		if (timed) {
			// The deadline is looked at between messages, not during a receive. With 5 ms allowed,
			// a message after 2 ms leaves 3 ms and the loop goes on; one after 6 ms leaves 0 and
			// ends it.
			const s64 rest = end - ktime_get();
			left = ns_to_timespec(rest > 0 ? rest : 0);
			if (rest <= 0)
				break;
		}
		if (msg_flags & MSG_OOB)
			break;
	}

	long result = received;
	if (err < 0) {
		// With no message to report, the error itself is the result. Otherwise the count wins and
		// the error is kept in the sock, except -EAGAIN, which only means the queue ran dry.
		if (received == 0)
			return err;
		// The next call or SO_ERROR reports it.
		if (err != -EAGAIN && sock->sk)
			__atomic_store_n(&sock->sk->err, -err, __ATOMIC_SEQ_CST);
	}
	// The remaining time is written back only when at least one message was received.
	if (timed && result > 0 && copy_to_user(timeout, &left, sizeof left))
		return -EFAULT;
	return result;
}

// Unpacks 32-bit arguments and forwards them to the call the number names. The older forms map
// onto the general ones: send and recv become sendto and recvfrom with null addresses, and accept
// becomes accept4 with flags 0.
long
sys_socketcall(int call, user_ptr<const u32> args)
{
	// Must come before the table lookup below, which call indexes.
	if (call < 1 || call > SYS_SENDMMSG)
		return -EINVAL;
	u32 a[6] = {};
	// Reads only as many bytes as this call takes, so a short argument block at the end of mapped
	// memory does not fault; the remaining words stay 0.
	if (copy_from_user(a, args, SOCKETCALL_ARG_BYTES[call]))
		return -EFAULT;
	const int a0 = int(a[0]);
	switch (call) {
	case SYS_SOCKET:
		return sys_socket(a0, int(a[1]), int(a[2]));
	case SYS_BIND:
		return sys_bind(a0, user_ptr<const void>(a[1]), int(a[2]));
	case SYS_CONNECT:
		return sys_connect(a0, user_ptr<const void>(a[1]), int(a[2]));
	case SYS_LISTEN:
		return sys_listen(a0, int(a[1]));
	case SYS_ACCEPT:
		return sys_accept4(a0, user_ptr<void>(a[1]), user_ptr<int>(a[2]), 0);
	case SYS_GETSOCKNAME:
		return sys_getsockname(a0, user_ptr<void>(a[1]), user_ptr<int>(a[2]));
	case SYS_GETPEERNAME:
		return sys_getpeername(a0, user_ptr<void>(a[1]), user_ptr<int>(a[2]));
	case SYS_SOCKETPAIR:
		return sys_socketpair(a0, int(a[1]), int(a[2]), user_ptr<int>(a[3]));
	case SYS_SEND:
		return sys_sendto(a0, user_ptr<const void>(a[1]), a[2], a[3], user_ptr<const void>(), 0);
	case SYS_RECV:
		return sys_recvfrom(a0, user_ptr<void>(a[1]), a[2], a[3], user_ptr<void>(),
				    user_ptr<int>());
	case SYS_SENDTO:
		return sys_sendto(a0, user_ptr<const void>(a[1]), a[2], a[3],
				  user_ptr<const void>(a[4]), int(a[5]));
	case SYS_RECVFROM:
		return sys_recvfrom(a0, user_ptr<void>(a[1]), a[2], a[3], user_ptr<void>(a[4]),
				    user_ptr<int>(a[5]));
	case SYS_SHUTDOWN:
		return sys_shutdown(a0, int(a[1]));
	case SYS_SETSOCKOPT:
		return sys_setsockopt(a0, int(a[1]), int(a[2]), user_ptr<const void>(a[3]), int(a[4]));
	case SYS_GETSOCKOPT:
		return sys_getsockopt(a0, int(a[1]), int(a[2]), user_ptr<void>(a[3]),
				      user_ptr<int>(a[4]));
	case SYS_SENDMSG:
		return sys_sendmsg(a0, user_ptr<const user_msghdr>(a[1]), a[2]);
	case SYS_RECVMSG:
		return sys_recvmsg(a0, user_ptr<user_msghdr>(a[1]), a[2]);
	case SYS_ACCEPT4:
		return sys_accept4(a0, user_ptr<void>(a[1]), user_ptr<int>(a[2]), int(a[3]));
	case SYS_RECVMMSG:
		return sys_recvmmsg(a0, user_ptr<user_mmsghdr>(a[1]), a[2], a[3],
				    user_ptr<timespec>(a[4]));
	case SYS_SENDMMSG:
		return sys_sendmmsg(a0, user_ptr<user_mmsghdr>(a[1]), a[2], a[3]);
	default:
		return -EINVAL;
	}
}

} // namespace kernel
