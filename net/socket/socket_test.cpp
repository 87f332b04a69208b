// The socket layer through a family of the suite's own (family 40): registration and its
// refusals, creation and the files of sockfs, the system calls' limits on addresses,
// vectors, control data, batches and options, the time-out and buffer-size rules, and
// the kernel's own socket calls. The family's sendmsg and recvmsg only count and
// report what reached them, so vector lengths need no memory behind them.
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/ktest.h>
#include <ktest/syscall_test_helpers.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/socket_calls.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/timer.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// The last slot of the family table: the first case's message gives NPROTO as 41, so 40 is the
// highest number sock_register takes. The creation case uses 39 and NPROTO, its neighbours on both
// sides, as families that must be unknown.
constexpr int KT_FAMILY = 40;

// What the family saw.
struct kt_family_log {
	int creates;
	int releases;
	int sends;
	int receives;
	size_t last_total;
	size_t last_iovlen;
	// The backlog after sys_listen has bounded it, not the number the caller passed.
	int last_backlog;
	// Sampled inside sendmsg because the charge for control data is gone again once the system
	// call returns.
	int omem_during_send;
	int queued;		// messages recvmsg hands out
	int fail_after;		// sendmsg fails once this many succeeded (-1: never)
	int receive_error;	// recvmsg's error once the queue is empty (0: -EAGAIN)
};
// One log for every socket of the family, since the callbacks do not tell sockets apart. The cases
// therefore count on running one at a time, each clearing it through kt_family_scope.
kt_family_log kt_log;

proto kt_proto;

// Fills kt_proto on first use, with a zero obj_size marking it as not yet filled. The object is a
// bare sock with no protocol part behind it. The name's 7 characters and NUL are the 8 bytes the
// attribute case expects.
proto *
kt_proto_get()
{
	if (!kt_proto.obj_size) {
		strlcpy(kt_proto.name, "KT_SOCK", sizeof kt_proto.name);
		kt_proto.obj_size = sizeof(sock);
	}
	return &kt_proto;
}

// Counts each release, even one without a sock. The link is cleared before sk_common_release, so
// the socket never points at a sock that has been given up.
int
kt_release(socket *sock)
{
	kt_log.releases++;
	if (sock->sk) {
		struct sock *sk = sock->sk;
		sock->sk = nullptr;
		sk_common_release(sk);
	}
	return 0;
}

// Accepts every address, so a refused bind in the cases comes from the system call's own checks.
int
kt_bind(socket *, sockaddr *, int)
{
	return 0;
}

// Links nothing: success alone is enough for sys_socketpair to hand out two descriptors.
int
kt_socketpair(socket *, socket *)
{
	return 0;
}

// Writes 16 bytes whatever length the caller asked for; cutting the result to the user's buffer is
// left to the system call. The 0xab filling lets a case see exactly how many bytes were copied.
int
kt_getname(socket *, sockaddr *addr, int *len, int)
{
	memset(addr, 0xab, 16);
	addr->sa_family = KT_FAMILY;
	*len = 16;
	return 0;
}

unsigned
kt_poll(file *, socket *, poll_registration *)
{
	return 0;
}

int
kt_listen(socket *, int backlog)
{
	kt_log.last_backlog = backlog;
	return 0;
}

// The limit is tested before counting, so a failed send does not raise the count. With fail_after
// 2, calls one and two see 0 and 1 and succeed; the third sees 2 and gets -EIO, as does each later
// call until the case resets the log.
int
kt_sendmsg(kiocb *, socket *sock, msghdr *m, size_t total)
{
	if (kt_log.fail_after >= 0 && kt_log.sends >= kt_log.fail_after)
		return -EIO;
	kt_log.sends++;
	kt_log.last_total = total;
	kt_log.last_iovlen = m->msg_iovlen;
	kt_log.omem_during_send = atomic_read(&sock->sk->omem_alloc);
	// A total above the int range would come out negative and read as an error, hence the cut.
	return int(total > 0x7fffffff ? 0x7fffffff : total);
}

// Hands out queued messages, then fails. A set receive_error wins; otherwise the flags choose
// -EAGAIN for a non-blocking call and -EINTR for a blocking one, which lets the batch case tell
// whether MSG_DONTWAIT was added on the way.
int
kt_recvmsg(kiocb *, socket *, msghdr *m, size_t, int flags)
{
	kt_log.receives++;
	if (kt_log.queued == 0) {
		if (kt_log.receive_error)
			return kt_log.receive_error;
		return (unsigned(flags) & MSG_DONTWAIT) ? -EAGAIN : -EINTR;
	}
	kt_log.queued--;
	// No sender address is reported, so there is none to copy out.
	m->msg_namelen = 0;
	return 1;
}

// The refusing and null slots are tested too: sock_no_shutdown supplies the error
// kernel_sock_shutdown returns in the last case, and the null set_peek_off goes with the
// -EOPNOTSUPP expected for SO_PEEK_OFF.
const socket_ops kt_ops = {
	.family = KT_FAMILY,
	.owner = nullptr,
	.release = kt_release,
	.bind = kt_bind,
	.connect = sock_no_connect,
	.socketpair = kt_socketpair,
	.accept = sock_no_accept,
	.getname = kt_getname,
	.poll = kt_poll,
	.ioctl = sock_no_ioctl,
	.listen = kt_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = kt_sendmsg,
	.recvmsg = kt_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = nullptr,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
};

// Counts before allocating, so zero creates proves the family was never asked. The ops are set
// only once a sock exists, because kt_sendmsg reads sock->sk without a check.
int
kt_create(net_namespace *net, socket *sock, int, int)
{
	kt_log.creates++;
	struct sock *sk = sk_alloc(net, KT_FAMILY, GFP_KERNEL, kt_proto_get());
	if (!sk)
		return -ENOMEM;
	sock->ops = &kt_ops;
	sock_init_data(sock, sk);
	return 0;
}

const proto_family kt_family = {KT_FAMILY, kt_create, nullptr};

// The family registered for the case's scope, the log cleared.
class kt_family_scope {
public:
	// The log is cleared before the family can be reached. fail_after then needs its own value, as
	// the 0 left by clearing would make every send fail.
	kt_family_scope()
	{
		kt_log = {};
		kt_log.fail_after = -1;
		registered_ = sock_register(&kt_family) == 0;
	}
	// Unregisters only what this scope registered, so a failed registration does not remove
	// somebody else's entry. The flush runs file puts still pending, whose kt_release would
	// otherwise count in the next case's log.
	~kt_family_scope()
	{
		if (registered_)
			sock_unregister(KT_FAMILY);
		fput_deferred_flush();
	}
	bool ok() const { return registered_; }

private:
	bool registered_;
};

} // namespace

// Registers by hand instead of through kt_family_scope, because registration itself is under test,
// and must leave the slot empty for the cases that follow.
KTEST(socket, families_register_once_and_below_the_table_size)
{
	const proto_family too_big = {NPROTO, kt_create, nullptr};
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(sock_register(&too_big), -ENOBUFS);
	KTEST_EXPECT(ktest_logged_since(mark, "protocol 41 >= NPROTO(41)"));
	const proto_family negative = {-1, kt_create, nullptr};
	KTEST_EXPECT_EQ(sock_register(&negative), -ENOBUFS);

	// Each step takes a new mark, so a message from an earlier step cannot satisfy a later search.
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(sock_register(&kt_family), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "NET: Registered protocol family 40"));
	// A second registration is refused, and says nothing about being registered.
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(sock_register(&kt_family), -EEXIST);
	KTEST_EXPECT(!ktest_logged_since(mark, "Registered protocol family"));

	mark = ktest_log_mark();
	sock_unregister(KT_FAMILY);
	KTEST_EXPECT(ktest_logged_since(mark, "NET: Unregistered protocol family 40"));
	socket *sock = nullptr;
	KTEST_EXPECT_EQ(sock_create(KT_FAMILY, SOCK_DGRAM, 0, &sock), -EAFNOSUPPORT);
	KTEST_EXPECT(sock == nullptr);
}

KTEST(socket, creation_refuses_unknown_families_types_and_flags)
{
	kt_family_scope family;
	KTEST_EXPECT(family.ok());
	// The KT_FAMILY rows name a registered family and still fail: the type is checked before the
	// family's create runs. 0x102 is SOCK_DGRAM with a stray bit, SOCK_MAX the first type past the
	// valid ones, and 0x100000 a flag that socket() does not know.
	struct {
		int family, type;
		long expect;
	} const cases[] = {
		{3, SOCK_STREAM, -EAFNOSUPPORT},	// AX.25, never registered
		{39, SOCK_DGRAM, -EAFNOSUPPORT},
		{NPROTO, SOCK_DGRAM, -EAFNOSUPPORT},
		{-1, SOCK_DGRAM, -EAFNOSUPPORT},
		{KT_FAMILY, 0x102, -EINVAL},
		{KT_FAMILY, SOCK_MAX, -EINVAL},
		{KT_FAMILY, SOCK_DGRAM | 0x100000, -EINVAL},
	};
	for (const auto &c : cases) {
		const long got = sys_socket(c.family, c.type, 0);
		if (got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "socket(%d, %#x): %ld", c.family,
				   c.type, got);
		close_fd(got);
	}
	// The old way to a packet socket is warned about once and leads to the packet family.
	u32 mark = ktest_log_mark();
	// As the warning comes only once, this has to be the first such call since boot for the
	// message to be found.
	long old_way = sys_socket(2, SOCK_PACKET, 0);
	KTEST_EXPECT(old_way >= 0);
	close_fd(old_way);
	KTEST_EXPECT(ktest_logged_since(mark, "uses obsolete (PF_INET,SOCK_PACKET)"));
	mark = ktest_log_mark();
	old_way = sys_socket(2, SOCK_PACKET, 0);
	KTEST_EXPECT(old_way >= 0);
	close_fd(old_way);
	KTEST_EXPECT(!ktest_logged_since(mark, "uses obsolete"));
	// Only the known family was asked to create, and every refused socket went.
	KTEST_EXPECT_EQ(kt_log.creates, 0);
	// Call numbers just outside the valid 1 to 20. The argument pointer is null, so -EINVAL also
	// shows that the number is checked before any argument is read.
	KTEST_EXPECT_EQ(sys_socketcall(0, user_ptr<const u32>()), -EINVAL);
	KTEST_EXPECT_EQ(sys_socketcall(21, user_ptr<const u32>()), -EINVAL);
}

KTEST(socket, a_socket_file_is_named_after_its_inode_and_its_protocol)
{
	kt_family_scope family;
	const long fd = sys_socket(KT_FAMILY, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	KTEST_ASSERT(fd >= 0);
	KTEST_EXPECT_EQ(fd_get_cloexec(unsigned(fd)), 1);
	// Takes a reference of its own, dropped by the fput below; a forgotten one would keep close_fd
	// from being the last put, and the release count at the end would stay 0.
	file *f = fget(unsigned(fd));
	dentry *d = f->f_path.dentry;
	char name[32], expect[32];
	snprintf(expect, sizeof expect, "socket:[%lu]", static_cast<unsigned long>(f->inode->ino));
	KTEST_EXPECT_STREQ(d->ops->dname(d, name, sizeof name), expect);
	// S_IFSOCK (0xC000) with permissions 0777 (0x1FF).
	KTEST_EXPECT_EQ(f->inode->i_mode, u16(0xC1FF));
	KTEST_EXPECT_EQ(f->flags & O_ACCMODE, O_RDWR);

	char value[16];
	// 8 is "KT_SOCK" with its NUL. The getter checks the buffer against that length, so a size of
	// 3 gives -ERANGE.
	KTEST_EXPECT_EQ(f->inode->iops->getxattr(d, "system.sockprotoname", value, sizeof value), 8);
	KTEST_EXPECT_STREQ(value, "KT_SOCK");
	KTEST_EXPECT_EQ(f->inode->iops->getxattr(d, "system.sockprotoname", value, 3), -ERANGE);
	KTEST_EXPECT_EQ(f->inode->iops->getxattr(d, "user.other", value, sizeof value), -ENODATA);
	char list[32];
	// A null list only asks for the length: 20 characters of "system.sockprotoname" and the NUL
	// make 21. A buffer of 20 is thus one byte short.
	KTEST_EXPECT_EQ(f->inode->iops->listxattr(d, nullptr, 0), 21);
	KTEST_EXPECT_EQ(f->inode->iops->listxattr(d, list, 20), -ERANGE);
	KTEST_EXPECT_EQ(f->inode->iops->listxattr(d, list, sizeof list), 21);
	KTEST_EXPECT_EQ(f->ops->open(f->inode, f), -ENXIO);
	int err = 0;
	KTEST_EXPECT(sock_from_file(f, &err) != nullptr);
	fput(f);

	// A read of nothing never reaches the protocol; a position is refused.
	char byte;
	KTEST_EXPECT_EQ(sys_read(unsigned(fd), kernel_as_user(&byte), 0), 0);
	KTEST_EXPECT_EQ(kt_log.receives, 0);
	KTEST_EXPECT_EQ(sys_pread64(unsigned(fd), kernel_as_user(&byte), 1, 0, 5, 0), -ESPIPE);
	KTEST_EXPECT_EQ(sys_write(unsigned(fd), kernel_as_user(&byte), 1), 1);
	KTEST_EXPECT_EQ(kt_log.sends, 1);

	// A file that is not a socket.
	int pipefd[2];
	KTEST_EXPECT_EQ(sys_pipe2(kernel_as_user(pipefd), 0), 0);
	KTEST_EXPECT_EQ(sys_listen(pipefd[0], 1), -ENOTSOCK);
	KTEST_EXPECT_EQ(sys_listen(1000, 1), -EBADF);
	close_fd(pipefd[0]);
	close_fd(pipefd[1]);

	close_fd(fd);
	KTEST_EXPECT_EQ(kt_log.releases, 1);
}

KTEST(socket, addresses_and_backlogs_are_bounded)
{
	kt_family_scope family;
	int pair[2] = {-1, -1};
	KTEST_EXPECT_EQ(sys_socketpair(KT_FAMILY, SOCK_DGRAM, 0, kernel_as_user(pair)), 0);
	const int fd = pair[0];
	// Larger than the 128-byte limit, so the 129-byte bind is refused for its length and not for
	// running off the array.
	u8 address[132] = {};
	KTEST_EXPECT_EQ(sys_bind(fd, kernel_as_user(address), 129), -EINVAL);
	KTEST_EXPECT_EQ(sys_bind(fd, kernel_as_user(address), -1), -EINVAL);
	KTEST_EXPECT_EQ(sys_bind(fd, kernel_as_user(address), 128), 0);
	KTEST_EXPECT_EQ(sys_bind(fd, kernel_as_user(address), 0), 0);

	// A short buffer gets what fits, and the real length.
	u8 name[16];
	memset(name, 0, sizeof name);
	// Four bytes fit: name[3] gets the family's 0xab, name[4] keeps the 0 from memset, and len
	// comes back as the full 16.
	int len = 4;
	KTEST_EXPECT_EQ(sys_getsockname(fd, kernel_as_user(name), kernel_as_user(&len)), 0);
	KTEST_EXPECT_EQ(len, 16);
	KTEST_EXPECT_EQ(name[3], 0xab);
	KTEST_EXPECT_EQ(name[4], 0);
	len = -1;
	KTEST_EXPECT_EQ(sys_getpeername(fd, kernel_as_user(name), kernel_as_user(&len)), -EINVAL);

	// Taken as unsigned, -1 is the largest backlog there is, so it is cut to somaxconn instead of
	// being refused.
	KTEST_EXPECT_EQ(sys_listen(fd, -1), 0);
	KTEST_EXPECT_EQ(kt_log.last_backlog, init_net.core.somaxconn);
	KTEST_EXPECT_EQ(sys_listen(fd, 5), 0);
	KTEST_EXPECT_EQ(kt_log.last_backlog, 5);
	KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_RCVBUF, kernel_as_user(&len), -1),
			-EINVAL);
	close_fd(pair[0]);
	close_fd(pair[1]);
	KTEST_EXPECT_EQ(kt_log.releases, 2);
}

KTEST(socket, message_vectors_control_data_and_batches_are_bounded)
{
	kt_family_scope family;
	const long fd = sys_socket(KT_FAMILY, SOCK_DGRAM, 0);
	KTEST_ASSERT(fd >= 0);
	// One more than the 1024 vectors a message may have.
	const int count = 1025;
	auto *vec = static_cast<user_msg_iovec *>(kmalloc(count * sizeof(user_msg_iovec), GFP_KERNEL));
	if (!vec) {
		close_fd(fd);
		return;
	}
	// Null bases with zero lengths: 1024 of them are a valid message of 0 bytes, so the send
	// returns 0.
	memset(vec, 0, count * sizeof(user_msg_iovec));
	user_msghdr msg = {};
	// The user structure holds 32-bit pointers, so this cast relies on kernel addresses fitting in
	// 32 bits.
	msg.msg_iov = u32(reinterpret_cast<uintptr_t>(vec));
	msg.msg_iovlen = 1025;
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), -EMSGSIZE);
	msg.msg_iovlen = 1024;
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), 0);
	KTEST_EXPECT_EQ(kt_log.last_iovlen, 1024u);

	// Lengths past 0x7fffffff in total are cut, never wrapped.
	vec[0].iov_len = 0x7ffffff0;
	// The first vector leaves room for 0xf bytes, so 0x20 is cut to 0xf and the third vector to 0,
	// making exactly 0x7fffffff. Added up uncut in 32 bits, the three would wrap to 0x8000000f.
	vec[1].iov_len = 0x20;
	vec[2].iov_len = 0xffffffff;
	msg.msg_iovlen = 3;
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), 0x7fffffff);
	KTEST_EXPECT_EQ(kt_log.last_total, 0x7fffffffu);

	// Control data: small on the stack, larger from option memory, refused when that is
	// spent or the length is absurd.
	u8 control[64] = {};
	msg.msg_iovlen = 0;
	msg.msg_control = u32(reinterpret_cast<uintptr_t>(control));
	// 32 bytes is the most that stays on the stack, with nothing charged; 33 is the first length
	// charged to option memory.
	msg.msg_controllen = 32;
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), 0);
	KTEST_EXPECT_EQ(kt_log.omem_during_send, 0);
	msg.msg_controllen = 33;
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), 0);
	KTEST_EXPECT(kt_log.omem_during_send >= 33);
	file *f = fget(unsigned(fd));
	sock *sk = static_cast<socket *>(f->private_data)->sk;
	KTEST_EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
	// Leaves 8 bytes of the allowance, too few for the 33 requested. The counter is set back to 0
	// afterwards, since this charge belongs to no allocation.
	atomic_set(&sk->omem_alloc, sysctl_optmem_max - 8);
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), -ENOBUFS);
	atomic_set(&sk->omem_alloc, 0);
	// Past the signed range, so it is refused although the allowance is free again.
	msg.msg_controllen = 0x80000000;
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), -ENOBUFS);
	msg.msg_control = 0;
	msg.msg_controllen = 0;
	msg.msg_namelen = -1;
	msg.msg_name = 1;
	KTEST_EXPECT_EQ(sys_sendmsg(int(fd), kernel_as_user(&msg), 0), -EINVAL);
	msg.msg_name = 0;
	msg.msg_namelen = 0;

	// sendmmsg: at most 1024 messages; a failure after two reports 2 and leaves the
	// third entry alone.
	auto *batch = static_cast<user_mmsghdr *>(kmalloc(2000 * sizeof(user_mmsghdr), GFP_KERNEL));
	// Without memory for the batch only this part is left out; the clean-up below still runs.
	if (batch) {
		// 77 marks a msg_len the kernel has not written. Each message has no vectors, so a sent
		// one reports 0 and the two cannot be confused.
		for (int i = 0; i < 2000; i++)
			batch[i] = {msg, 77};
		kt_log.sends = 0;
		KTEST_EXPECT_EQ(sys_sendmmsg(int(fd), kernel_as_user(batch), 2000, 0), 1024);
		KTEST_EXPECT_EQ(kt_log.sends, 1024);
		for (int i = 0; i < 3; i++)
			batch[i].msg_len = 77;
		// kt_sendmsg compares this count with fail_after, so it has to restart before the limit is
		// set.
		kt_log.sends = 0;
		kt_log.fail_after = 2;
		KTEST_EXPECT_EQ(sys_sendmmsg(int(fd), kernel_as_user(batch), 3, 0), 2);
		KTEST_EXPECT_EQ(batch[1].msg_len, 0u);
		KTEST_EXPECT_EQ(batch[2].msg_len, 77u);
		// The count still stands at 2, so the very first message fails; with nothing sent, the
		// error itself is returned.
		KTEST_EXPECT_EQ(sys_sendmmsg(int(fd), kernel_as_user(batch), 3, 0), -EIO);
		kt_log.fail_after = -1;

		// recvmmsg with wait-for-one on three queued: three, and the EAGAIN that ended
		// the batch is not kept.
		kt_log.queued = 3;
		// After the first message MSG_WAITFORONE makes the rest non-blocking. The fourth receive
		// finds the queue empty and gets -EAGAIN; without the added flag kt_recvmsg would answer
		// -EINTR.
		KTEST_EXPECT_EQ(sys_recvmmsg(int(fd), kernel_as_user(batch), 10, MSG_WAITFORONE,
				user_ptr<timespec>()), 3);
		KTEST_EXPECT_EQ(sk->err, 0);
		// Another error after one message is kept for the next call.
		kt_log.queued = 1;
		kt_log.receive_error = -EIO;
		KTEST_EXPECT_EQ(sys_recvmmsg(int(fd), kernel_as_user(batch), 10, 0,
				user_ptr<timespec>()), 1);
		// Kept as a positive number in sk->err, returned negated by the next call and cleared by
		// it.
		KTEST_EXPECT_EQ(sk->err, EIO);
		KTEST_EXPECT_EQ(sys_recvmmsg(int(fd), kernel_as_user(batch), 10, 0,
				user_ptr<timespec>()), -EIO);
		KTEST_EXPECT_EQ(sk->err, 0);
		timespec bad = {0, 1000000000};
		// The nanoseconds are one past the largest valid value. receive_error is still -EIO, so
		// -EINVAL shows that the time-out is checked before anything is received.
		KTEST_EXPECT_EQ(sys_recvmmsg(int(fd), kernel_as_user(batch), 10, 0,
				kernel_as_user(&bad)), -EINVAL);
		kfree(batch);
	}
	// Held until here because sk was used throughout the batch part and lives only as long as the
	// socket.
	fput(f);
	kfree(vec);
	close_fd(fd);
}

KTEST(socket, options_keep_their_limits_and_read_back_as_set)
{
	kt_family_scope family;
	const long lfd = sys_socket(KT_FAMILY, SOCK_DGRAM, 0);
	KTEST_ASSERT(lfd >= 0);
	const int fd = int(lfd);
	// A size is capped at the sysctl limit, doubled, then raised to a minimum: 1000 becomes 2000
	// and then 2240 for receiving or 4480 for sending. The plain -1 counts as a huge unsigned
	// value and is capped. The forced sizes skip the sysctl cap but stop at 0x3fffffff before
	// doubling, which gives 0x7ffffffe. The second and third rows need sysctl_rmem_max to lie
	// between 100000 and 1000000.
	struct {
		int option, value, expect;
	} const sizes[] = {
		{SO_RCVBUF, 1000, 2240},
		{SO_RCVBUF, 100000, 200000},
		{SO_RCVBUF, 1000000, 2 * sysctl_rmem_max},
		{SO_SNDBUF, 1000, 4480},
		{SO_SNDBUF, -1, 2 * sysctl_wmem_max},
		// The forced sizes would overflow the signed limit when doubled.
		{SO_SNDBUFFORCE, -1, 0x7ffffffe},
		{SO_RCVBUFFORCE, 0x7fffffff, 0x7ffffffe},
		{SO_RCVBUFFORCE, 0x40000000, 0x7ffffffe},
		{SO_RCVBUFFORCE, 100, 2240},
	};
	for (const auto &c : sizes) {
		int got = 0, len = sizeof got;
		// The forced options are read back through their plain counterparts, as both set the same
		// size.
		const int get = c.option == SO_SNDBUFFORCE ? SO_SNDBUF
				: c.option == SO_RCVBUFFORCE  ? SO_RCVBUF
							      : c.option;
		const long set = sys_setsockopt(fd, SOL_SOCKET, c.option, kernel_as_user(&c.value),
				sizeof c.value);
		const long read = sys_getsockopt(fd, SOL_SOCKET, get, kernel_as_user(&got),
				kernel_as_user(&len));
		if (set || read || got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "option %#x = %d: %ld %ld %d",
				   c.option, c.value, set, read, got);
	}

	// Times are kept in ticks of 10 ms, rounded up: {1, 1} is 100 + 1 ticks and reads back as {1,
	// 10000}, {2, 999999} is 300 and reads {3, 0}. Row order matters, since the -EDOM rows expect
	// the first row's value untouched. 21474835 seconds, next to the signed tick limit of
	// 2147483647, already counts as no time-out and reads as zero.
	struct {
		timeval set;
		long result;
		timeval back;
	} const timeouts[] = {
		{{1, 1}, 0, {1, 10000}},
		{{0, 1000000}, -EDOM, {1, 10000}},
		{{0, -1}, -EDOM, {1, 10000}},
		{{-1, 0}, 0, {0, 0}},
		{{0, 0}, 0, {0, 0}},
		{{21474835, 0}, 0, {0, 0}},
		{{2, 999999}, 0, {3, 0}},
	};
	file *f = fget(unsigned(fd));
	sock *sk = static_cast<socket *>(f->private_data)->sk;
	for (const auto &c : timeouts) {
		// Values no row expects, so a read that wrote nothing cannot pass.
		timeval got = {-5, -5};
		int len = sizeof got;
		const long set = sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, kernel_as_user(&c.set),
				sizeof c.set);
		const long read = sys_getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, kernel_as_user(&got),
				kernel_as_user(&len));
		if (set != c.result || read || got.tv_sec != c.back.tv_sec ||
		    got.tv_usec != c.back.tv_usec)
			ktest_fail(ktest_self, __FILE__, __LINE__, "timeout {%d, %d}: %ld {%d, %d}",
				   c.set.tv_sec, c.set.tv_usec, set, got.tv_sec, got.tv_usec);
	}
	timeval one = {1, 1};
	KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, kernel_as_user(&one),
			sizeof one), 0);
	// Looks at the stored ticks directly: 100 for the second and 1 for the microsecond rounded up.
	KTEST_EXPECT_EQ(sk->sndtimeo, 101);
	KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, kernel_as_user(&one), 4),
			-EINVAL);
	fput(f);

	linger ling = {1, 30};
	KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_LINGER, kernel_as_user(&ling), 4),
			-EINVAL);
	KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_LINGER, kernel_as_user(&ling),
			sizeof ling), 0);
	linger back = {};
	int len = sizeof back;
	KTEST_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_LINGER, kernel_as_user(&back),
			kernel_as_user(&len)), 0);
	KTEST_EXPECT(back.l_onoff == 1 && back.l_linger == 30 && len == 8);

	// A short length copies a short value.
	int type = -1;
	len = 2;
	KTEST_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_TYPE, kernel_as_user(&type),
			kernel_as_user(&len)), 0);
	// Only the low two bytes are overwritten, on a little-endian machine; the upper half keeps the
	// ones from the initial -1.
	KTEST_EXPECT(len == 2 && type == int(0xffff0000u | SOCK_DGRAM));
	len = -1;
	KTEST_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_TYPE, kernel_as_user(&type),
			kernel_as_user(&len)), -EINVAL);

	// The rows share one socket and run in order: the filter lock is set first, and trying to
	// clear it then gives -EPERM because the lock is permanent.
	struct {
		int option, value;
		long expect;
	} const refusals[] = {
		{SO_TIMESTAMPING, 0x400, -EINVAL},
		{SO_PEEK_OFF, 1, -EOPNOTSUPP},
		{SO_PEERCRED, 1, -ENOPROTOOPT},
		{0x7777, 1, -ENOPROTOOPT},
		{SO_LOCK_FILTER, 1, 0},
		{SO_LOCK_FILTER, 0, -EPERM},
		{SO_BINDTODEVICE, 0, 0},
	};
	for (const auto &c : refusals) {
		const long got = sys_setsockopt(fd, SOL_SOCKET, c.option, kernel_as_user(&c.value),
				sizeof c.value);
		if (got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "option %#x = %d: %ld", c.option,
				   c.value, got);
	}
	// Passed with length 3, so the name arrives without its NUL; -ENODEV shows it was still taken
	// as a name and looked up.
	char dev[4] = "eth";
	KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kernel_as_user(dev), 3),
			-ENODEV);
	len = 0;
	KTEST_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kernel_as_user(dev),
			kernel_as_user(&len)), 0);
	KTEST_EXPECT_EQ(len, 0);

	// Without privilege.
	cred *plain = prepare_creds();
	if (plain) {
		// Only the copy loses its capabilities; the task takes it on through override_creds until
		// revert_creds.
		plain->caps_effective = {};
		const cred *own = override_creds(plain);
		// Priorities 0 to 6 are open to everyone, so 6 and 7 sit on either side of the privilege
		// check.
		const int seven = 7, six = 6, on = 1;
		KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_PRIORITY, kernel_as_user(&seven),
				4), -EPERM);
		KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_PRIORITY, kernel_as_user(&six),
				4), 0);
		KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, kernel_as_user(&on),
				4), -EPERM);
		KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_MARK, kernel_as_user(&on), 4),
				-EPERM);
		KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_DEBUG, kernel_as_user(&on), 4),
				-EACCES);
		KTEST_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kernel_as_user(dev),
				0), -EPERM);
		// The old credentials go back before the reference to the copy is dropped, so the task
		// never runs on credentials it may have freed.
		revert_creds(own);
		put_cred(plain);
	}
	close_fd(fd);
}

KTEST(socket, kernel_calls_reach_kernel_buffers_from_a_user_address_limit)
{
	kt_family_scope family;
	socket *sock = nullptr;
	KTEST_EXPECT_EQ(sock_create_kern(KT_FAMILY, SOCK_DGRAM, 0, &sock), 0);
	if (!sock)
		return;
	// As a system call of a user task would see it: only user addresses pass.
	thread_info *ti = current_thread_info();
	const u32 saved = ti->addr_limit;
	// The kernel_* calls pass kernel pointers through code that checks user addresses, so they
	// have to raise this limit themselves. Without that, the option calls below would fail on
	// &size and &got.
	ti->addr_limit = 0x80000000;
	const int size = 5000;
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
	int got = 0, len = sizeof got;
	KTEST_EXPECT_EQ(kernel_getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &got, &len), 0);
	// 5000 doubled, the same rule as for the system call.
	KTEST_EXPECT(got == 10000 && len == 4);
	char data[8] = {};
	kvec vec = {data, sizeof data};
	msghdr msg = {};
	KTEST_EXPECT_EQ(kernel_sendmsg(sock, &msg, &vec, 1, sizeof data), 8);
	kt_log.queued = 1;
	KTEST_EXPECT_EQ(kernel_recvmsg(sock, &msg, &vec, 1, sizeof data, 0), 1);
	// Each call has to put back the limit it found, not a fixed default.
	KTEST_EXPECT_EQ(ti->addr_limit, 0x80000000u);
	ti->addr_limit = saved;

	sockaddr_storage name;
	int name_len = 0;
	KTEST_EXPECT_EQ(kernel_getsockname(sock, reinterpret_cast<sockaddr *>(&name), &name_len), 0);
	KTEST_EXPECT_EQ(name_len, 16);
	KTEST_EXPECT_EQ(kernel_sock_shutdown(sock, SHUT_RDWR), -EOPNOTSUPP);
	// This socket never got a file, so it is released directly and not by closing a descriptor.
	sock_release(sock);
	KTEST_EXPECT_EQ(kt_log.releases, 1);
}

} // namespace kernel
