// Control messages as a sender's buffer and a receiver's see them: every malformed or
// unauthorised message refused before a file reference or a pid is kept, good descriptors
// and credentials taken, and received messages cut where the control buffer ends, with
// the files that did not fit closed.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/ktest.h>
#include <ktest/syscall_test_helpers.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/task_state.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// A control buffer of messages laid out as a sender writes them.
struct control_builder {
	u8 *bytes;
	size_t size;
	// Offset where the next message starts, and the length given to the parser once building is
	// done.
	size_t used = 0;

	// A nonzero claimed replaces the length in the header only; the data copied and the step of
	// used still follow len. That is how a case lies about its size. Nothing checks size, so the
	// cases must fit the buffer.
	void add(int level, int type, const void *data, u32 len, u32 claimed = 0)
	{
		const cmsghdr h = {claimed ? claimed : cmsg_len(len), level, type};
		memcpy(bytes + used, &h, sizeof h);
		memcpy(bytes + used + sizeof h, data, len);
		used += cmsg_space(len);
	}
};

// Goes through scm_send, which resets the record first, so callers may pass an uninitialised scm.
int
parse(socket *sock, const u8 *bytes, size_t len, scm_record *scm)
{
	msghdr msg = {};
	msg.msg_control = const_cast<u8 *>(bytes);
	msg.msg_controllen = len;
	return scm_send(sock, &msg, scm);
}

const socket_ops kt_unix_ops = {.family = AF_UNIX};
// The value only has to differ from AF_UNIX; the parser looks at nothing in ops but the family.
const socket_ops kt_other_ops = {.family = 40};

} // namespace

KTEST(scm, control_messages_are_checked_before_anything_is_taken)
{
	socket unix_sock = {};
	unix_sock.ops = &kt_unix_ops;
	socket other_sock = {};
	other_sock.ops = &kt_other_ops;
	int pipefd[2];
	if (sys_pipe2(kernel_as_user(pipefd), 0))
		return;
	file *f = fget(unsigned(pipefd[0]));
	// The baseline includes the descriptor's reference and the one fget just took; later checks
	// compare against it.
	const int refs = atomic_read(&f->count);

	auto *buf = static_cast<u8 *>(kmalloc(2048, GFP_KERNEL));
	if (!buf) {
		fput(f);
		return;
	}
	// One more than a single message may carry, all naming the same pipe end, so each reference
	// taken shows up in one counter.
	int fds[254];
	for (int &fd : fds)
		fd = pipefd[0];
	const ucred me = {task_tgid_vnr(get_current()), current_cred()->uid, current_cred()->gid};
	struct {
		const char *what;
		int expect;
		void (*build)(control_builder &b, const int *fds, const ucred &me);
		bool unix_family;
	} const cases[] = {
		{"a header longer than the buffer", -EINVAL,
		 [](control_builder &b, const int *fds, const ucred &) {
			 // The parser gets one message of 12 + 4 bytes while its header claims 40.
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 4, 40);
		 }, true},
		{"a header shorter than itself", -EINVAL,
		 [](control_builder &b, const int *fds, const ucred &) {
			 // One byte less than the 12-byte header.
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 4, 11);
		 }, true},
		{"a second message overrunning the first's end", -EINVAL,
		 [](control_builder &b, const int *fds, const ucred &) {
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 4);
			 // The first message is valid and takes a reference, which must be dropped when the
			 // second claims 24 bytes where only its own 16 remain.
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 4, 24);
		 }, true},
		{"254 descriptors", -EINVAL,
		 [](control_builder &b, const int *fds, const ucred &) {
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 254 * 4);
		 }, true},
		{"twice 200 descriptors", -EINVAL,
		 [](control_builder &b, const int *fds, const ucred &) {
			 // Each message is within the limit by itself; the second fails on the running total,
			 // so 200 references have to be given back. Both fit in the 2048 bytes, at 812 each.
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 200 * 4);
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 200 * 4);
		 }, true},
		{"descriptors on another family", -EINVAL,
		 [](control_builder &b, const int *fds, const ucred &) {
			 b.add(SOL_SOCKET, SCM_RIGHTS, fds, 4);
		 }, false},
		{"a closed descriptor after an open one", -EBADF,
		 [](control_builder &b, const int *fds, const ucred &) {
			 // Number 999 is assumed not to be open. The first descriptor is taken before the
			 // second fails.
			 const int two[2] = {fds[0], 999};
			 b.add(SOL_SOCKET, SCM_RIGHTS, two, 8);
		 }, true},
		{"credentials of 16 bytes", -EINVAL,
		 [](control_builder &b, const int *, const ucred &me) {
			 // Well-formed ids followed by four extra bytes: the length must match ucred exactly.
			 const u32 more[4] = {u32(me.pid), me.uid, me.gid, 0};
			 b.add(SOL_SOCKET, SCM_CREDENTIALS, more, 16);
		 }, true},
		{"the invalid uid", -EINVAL,
		 [](control_builder &b, const int *, const ucred &me) {
			 const ucred c = {me.pid, SCM_INVALID_ID, me.gid};
			 b.add(SOL_SOCKET, SCM_CREDENTIALS, &c, sizeof c);
		 }, true},
		{"an unknown type", -EINVAL,
		 [](control_builder &b, const int *fds, const ucred &) {
			 b.add(SOL_SOCKET, 77, fds, 4);
		 }, true},
		{"another level only", 0,
		 [](control_builder &b, const int *fds, const ucred &) {
			 // The type matches SCM_RIGHTS but the level does not, so the message is passed over
			 // with success and no file is taken.
			 b.add(1, SCM_RIGHTS, fds, 4);
		 }, true},
	};
	for (const auto &c : cases) {
		control_builder b = {buf, 2048};
		memset(buf, 0, 2048);
		c.build(b, fds, me);
		scm_record scm;
		const int got = parse(c.unix_family ? &unix_sock : &other_sock, buf, b.used, &scm);
		// The result alone is not enough: a refusal must also leave no list, no pid and an
		// unchanged file count.
		if (got != c.expect || scm.fp || scm.pid_ref || atomic_read(&f->count) != refs)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, %d references", c.what,
				   got, atomic_read(&f->count) - refs);
		// Does nothing after a proper refusal, but frees what a failed case left so that the next
		// one starts from the baseline.
		scm_destroy(&scm);
	}

	// Good ones: two descriptors and the sender's own credentials.
	control_builder b = {buf, 2048};
	// 8 bytes are two descriptors of the same file, hence refs + 2 below.
	b.add(SOL_SOCKET, SCM_RIGHTS, fds, 8);
	b.add(SOL_SOCKET, SCM_CREDENTIALS, &me, sizeof me);
	scm_record scm;
	KTEST_EXPECT_EQ(parse(&unix_sock, buf, b.used, &scm), 0);
	KTEST_EXPECT(scm.fp && scm.fp->count == 2 && scm.pid_ref);
	KTEST_EXPECT_EQ(atomic_read(&f->count), refs + 2);
	KTEST_EXPECT(scm.creds.pid == me.pid && scm.creds.uid == me.uid);
	scm_destroy(&scm);
	KTEST_EXPECT_EQ(atomic_read(&f->count), refs);

	// Another user's id needs CAP_SETUID.
	cred *plain = prepare_creds();
	if (plain) {
		// Without this a privileged test task would pass the capability check and the foreign uid
		// would be accepted.
		plain->caps_effective = {};
		const cred *own = override_creds(plain);
		control_builder other = {buf, 2048};
		const ucred someone = {me.pid, me.uid + 1, me.gid};
		other.add(SOL_SOCKET, SCM_CREDENTIALS, &someone, sizeof someone);
		KTEST_EXPECT_EQ(parse(&unix_sock, buf, other.used, &scm), -EPERM);
		// The override ends before the reference to plain is dropped, so the task does not run on
		// credentials that may be freed.
		revert_creds(own);
		put_cred(plain);
	}
	kfree(buf);
	fput(f);
	close_fd(pipefd[0]);
	close_fd(pipefd[1]);
}

KTEST(scm, received_control_messages_are_cut_where_the_buffer_ends)
{
	int pipefd[2];
	if (sys_pipe2(kernel_as_user(pipefd), 0))
		return;
	file *f = fget(unsigned(pipefd[1]));
	const int refs = atomic_read(&f->count);

	// put_cmsg with no room for a header writes nothing.
	u8 control[64];
	// The fill pattern reveals a stray write: control[0] must still be 0x5a after the call.
	memset(control, 0x5a, sizeof control);
	msghdr msg = {};
	msg.msg_control_user = kernel_as_user<void>(control);
	// One byte short of a header, so put_cmsg must report truncation and leave the length at 11.
	msg.msg_controllen = 11;
	const int value = 7;
	KTEST_EXPECT_EQ(put_cmsg(&msg, SOL_SOCKET, SCM_RIGHTS, 4, &value), 0);
	KTEST_EXPECT(msg.msg_flags & MSG_CTRUNC);
	KTEST_EXPECT(control[0] == 0x5a && msg.msg_controllen == 11);

	// Three passed files and room for two: two installed, the third closed.
	scm_record scm = {};
	scm.fp = static_cast<scm_file_list *>(kmalloc(sizeof(scm_file_list), GFP_KERNEL));
	if (!scm.fp) {
		fput(f);
		return;
	}
	scm.fp->count = 3;
	scm.fp->max = SCM_MAX_FD;
	for (int i = 0; i < 3; i++)
		scm.fp->fp[i] = get_file(f);
	// Also clears the MSG_CTRUNC left by the first part, which would otherwise satisfy the flag
	// check below by itself.
	msg = {};
	msg.msg_control_user = kernel_as_user<void>(control);
	// A 12-byte header and two 4-byte descriptors, with nothing over for a third.
	msg.msg_controllen = 20;
	scm_detach_fds(&msg, &scm);
	cmsghdr h;
	memcpy(&h, control, sizeof h);
	KTEST_EXPECT(h.cmsg_len == 20 && h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_RIGHTS);
	KTEST_EXPECT(msg.msg_flags & MSG_CTRUNC);
	KTEST_EXPECT_EQ(msg.msg_controllen, 0u);
	KTEST_EXPECT(scm.fp == nullptr);
	int installed[2];
	memcpy(installed, control + sizeof h, sizeof installed);
	// All three list references are gone, and the two installed descriptors hold one each.
	KTEST_EXPECT_EQ(atomic_read(&f->count), refs + 2);
	close_fd(installed[0]);
	close_fd(installed[1]);
	// Closing both returns to the baseline, so the third file's reference did not leak.
	KTEST_EXPECT_EQ(atomic_read(&f->count), refs);
	fput(f);
	close_fd(pipefd[0]);
	close_fd(pipefd[1]);
}

} // namespace kernel
