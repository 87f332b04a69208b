// Control messages. A send's SOL_SOCKET messages are parsed into an scm_record in the
// sending task: SCM_RIGHTS takes a reference on each named open file (UNIX sockets only),
// SCM_CREDENTIALS claims a pid, uid and gid the sender may speak for. A receive appends
// its messages to the user's control buffer, cut where they do not fit, and installs
// passed files as descriptors of the receiving task.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/task_state.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// Moves files and credentials between control buffers and an scm_record, which owns one reference
// per listed file and one on pid_ref. scm_send resets the record and parses into it; a failed
// parse drops all that was taken, so the caller gets an empty-handed record. After success the
// references must be given up through scm_recv or scm_destroy. scm_recv writes credentials first
// and then descriptors, both advancing the same user pointer and remaining length.
constexpr u32 CMSG_HEADER = sizeof(cmsghdr);

// Each id is judged separately: a task's own pid, or its real, effective or saved uid and gid,
// need no capability.
bool
may_claim_credentials(const ucred &creds)
{
	const cred *c = current_cred();
	const bool pid_ok = creds.pid == task_tgid_vnr(get_current()) || capable(CAP_SYS_ADMIN);
	const bool uid_ok = creds.uid == c->uid || creds.uid == c->euid ||
			    creds.uid == c->saved_uid || capable(CAP_SETUID);
	const bool gid_ok = creds.gid == c->gid || creds.gid == c->egid ||
			    creds.gid == c->saved_gid || capable(CAP_SETGID);
	return pid_ok && uid_ok && gid_ok;
}

int
scm_take_rights(const u8 *data, u32 bytes, scm_record *scm)
{
	// Trailing bytes that do not fill a descriptor are ignored: 7 bytes name one file.
	const u32 n = bytes / sizeof(s32);
	if (n == 0)
		return 0;
	if (n > u32(SCM_MAX_FD))
		return -EINVAL;
	scm_file_list *fpl = scm->fp;
	if (!fpl) {
		fpl = static_cast<scm_file_list *>(kmalloc(sizeof(scm_file_list), GFP_KERNEL));
		if (!fpl)
			return -ENOMEM;
		fpl->count = 0;
		fpl->max = SCM_MAX_FD;
		scm->fp = fpl;
	}
	// The limit holds across all SCM_RIGHTS messages of one send, since they append to the same
	// list.
	if (u32(fpl->count) + n > u32(fpl->max))
		return -EINVAL;
	for (u32 i = 0; i < n; i++) {
		s32 fd;
		memcpy(&fd, data + i * sizeof fd, sizeof fd);
		file *f = fd < 0 ? nullptr : fget_raw(unsigned(fd));
		if (!f)
			return -EBADF;
		// count rises with each reference taken, so after a failure on a later descriptor the
		// caller's cleanup releases exactly those held.
		fpl->fp[fpl->count++] = f;
	}
	return 0;
}

int
scm_take_credentials(const u8 *data, scm_record *scm)
{
	ucred creds;
	memcpy(&creds, data, sizeof creds);
	if (creds.uid == SCM_INVALID_ID || creds.gid == SCM_INVALID_ID)
		return -EINVAL;
	if (!may_claim_credentials(creds))
		return -EPERM;
	scm->creds.pid = creds.pid;
	// A repeated credentials message with the same pid keeps the reference already held. Otherwise
	// the new pid is looked up before the old reference is dropped, so a failed lookup leaves
	// pid_ref valid.
	if (!scm->pid_ref || pid_vnr(scm->pid_ref) != creds.pid) {
		pid *p = find_get_pid(creds.pid);
		if (!p)
			return -ESRCH;
		put_pid(scm->pid_ref);
		scm->pid_ref = p;
	}
	scm->creds.uid = creds.uid;
	scm->creds.gid = creds.gid;
	return 0;
}

int
scm_parse_one(socket *sock, const cmsghdr &h, const u8 *data, scm_record *scm)
{
	// Messages for other levels are skipped, not refused.
	if (h.cmsg_level != SOL_SOCKET)
		return 0;
	switch (h.cmsg_type) {
	case SCM_RIGHTS:
		if (!sock->ops || sock->ops->family != AF_UNIX)
			return -EINVAL;
		return scm_take_rights(data, h.cmsg_len - CMSG_HEADER, scm);
	case SCM_CREDENTIALS:
		if (h.cmsg_len != cmsg_len(sizeof(ucred)))
			return -EINVAL;
		return scm_take_credentials(data, scm);
	default:
		return -EINVAL;
	}
}

int
scm_parse(socket *sock, const msghdr *msg, scm_record *scm)
{
	const auto *base = static_cast<const u8 *>(msg->msg_control);
	const size_t total = msg->msg_controllen;
	size_t off = 0;
	// Each message must fit what is left of the buffer; the next starts aligned.
	while (total - off >= CMSG_HEADER) {
		cmsghdr h;
		memcpy(&h, base + off, sizeof h);
		// Without the lower bound, the payload length cmsg_len - CMSG_HEADER would wrap in
		// scm_take_rights' argument. off never exceeds total, so the subtraction is sound.
		if (h.cmsg_len < CMSG_HEADER || h.cmsg_len > total - off)
			return -EINVAL;
		if (const int err = scm_parse_one(sock, h, base + off + CMSG_HEADER, scm))
			return err;
		const size_t step = cmsg_align(h.cmsg_len);
		// The last message may lack its trailing padding; stopping here keeps total - off from
		// wrapping.
		if (step > total - off)
			break;
		off += step;
	}
	return 0;
}

} // namespace

int
__scm_send(socket *sock, msghdr *msg, scm_record *scm)
{
	const int err = scm_parse(sock, msg, scm);
	if (err) {
		put_pid(scm->pid_ref);
		scm->pid_ref = nullptr;
		if (scm->fp)
			__scm_destroy(scm);
		return err;
	}
	if (scm->fp && scm->fp->count == 0) {
		kfree(scm->fp);
		scm->fp = nullptr;
	}
	return 0;
}

int
put_cmsg(msghdr *msg, int level, int type, int len, const void *data)
{
	if (!msg->msg_control_user.unsafe_address() || msg->msg_controllen < CMSG_HEADER) {
		msg->msg_flags |= MSG_CTRUNC;
		return 0;
	}
	if (len < 0)
		return -EINVAL;
	size_t mlen = cmsg_len(u32(len));
	// The payload is cut to the space left: with 20 bytes and a 12-byte header, 8 bytes of data go
	// out and cmsg_len says 20. The check at the top ensures that mlen - CMSG_HEADER is not
	// negative.
	if (msg->msg_controllen < mlen) {
		msg->msg_flags |= MSG_CTRUNC;
		mlen = msg->msg_controllen;
	}
	const cmsghdr h = {u32(mlen), level, type};
	const uintptr_t at = msg->msg_control_user.unsafe_address();
	if (copy_to_user(msg->msg_control_user, &h, sizeof h) ||
	    copy_to_user(user_ptr<void>(at + CMSG_HEADER), data, mlen - CMSG_HEADER))
		return -EFAULT;
	// The padded size may exceed the buffer though the message fitted, so the step is limited to
	// what is left.
	size_t advance = cmsg_space(u32(len));
	if (advance > msg->msg_controllen)
		advance = msg->msg_controllen;
	msg->msg_control_user = user_ptr<void>(at + advance);
	msg->msg_controllen -= advance;
	return 0;
}

void
scm_detach_fds(msghdr *msg, scm_record *scm)
{
	// 20 bytes leave room for (20 - 12) / 4 = 2 descriptors; 12 or fewer leave none.
	const int fdmax = msg->msg_controllen > CMSG_HEADER
				  ? int((msg->msg_controllen - CMSG_HEADER) / sizeof(s32))
				  : 0;
	const int fdnum = scm->fp->count;
	const int m = fdnum < fdmax ? fdnum : fdmax;
	const uintptr_t at = msg->msg_control_user.unsafe_address();
	const u32 fd_flags = (msg->msg_flags & MSG_CMSG_CLOEXEC) ? O_CLOEXEC : 0;
	int i = 0;
	for (; i < m; i++) {
		const int newfd = get_unused_fd_flags(fd_flags);
		if (newfd < 0)
			break;
		// The number is written out before the file is installed, because a reserved number can
		// still be handed back, whereas an installed one is visible to other threads.
		if (put_user(s32(newfd), user_ptr<s32>(at + CMSG_HEADER + u32(i) * sizeof(s32)))) {
			put_unused_fd(unsigned(newfd));
			break;
		}
		// The descriptor table gets its own reference; the list's is dropped at the end.
		fd_install(unsigned(newfd), get_file(scm->fp->fp[i]));
	}
	if (i > 0) {
		// The header is written last, once the number of installed descriptors is known.
		const size_t cmlen = cmsg_len(u32(i) * sizeof(s32));
		const cmsghdr h = {u32(cmlen), SOL_SOCKET, SCM_RIGHTS};
		if (!copy_to_user(msg->msg_control_user, &h, sizeof h)) {
			size_t advance = cmsg_space(u32(i) * sizeof(s32));
			if (advance > msg->msg_controllen)
				advance = msg->msg_controllen;
			msg->msg_control_user = user_ptr<void>(at + advance);
			msg->msg_controllen -= advance;
		}
	}
	if (i < fdnum || (fdnum > 0 && fdmax <= 0))
		msg->msg_flags |= MSG_CTRUNC;
	// The list's own references go: files that did not fit are closed.
	__scm_destroy(scm);
}

// Null means either no list or no memory, so a caller with a non-null list must treat it as
// failure. The copy has its own file references and, with max equal to count, no room for more.
scm_file_list *
scm_fp_dup(const scm_file_list *fpl)
{
	if (!fpl)
		return nullptr;
	auto *copy = static_cast<scm_file_list *>(kmalloc(sizeof(scm_file_list), GFP_KERNEL));
	if (!copy)
		return nullptr;
	copy->count = fpl->count;
	copy->max = fpl->count;
	for (int i = 0; i < fpl->count; i++)
		copy->fp[i] = get_file(fpl->fp[i]);
	return copy;
}

void
__scm_destroy(scm_record *scm)
{
	scm_file_list *fpl = scm->fp;
	if (!fpl)
		return;
	scm->fp = nullptr;
	for (int i = fpl->count - 1; i >= 0; i--)
		fput(fpl->fp[i]);
	kfree(fpl);
}

void
scm_destroy(scm_record *scm)
{
	put_pid(scm->pid_ref);
	scm->pid_ref = nullptr;
	if (scm->fp)
		__scm_destroy(scm);
}

int
scm_send(socket *sock, msghdr *msg, scm_record *scm)
{
	*scm = {};
	// Marks ids as not supplied, since 0 is a real id; scm_recv turns the mark into the overflow
	// ids.
	scm->creds.uid = SCM_INVALID_ID;
	scm->creds.gid = SCM_INVALID_ID;
	if (msg->msg_controllen == 0)
		return 0;
	return __scm_send(sock, msg, scm);
}

void
scm_recv(socket *sock, msghdr *msg, scm_record *scm, int)
{
	const bool passcred = socket_test_flag(sock, SOCKET_PASSCRED);
	if (!msg->msg_control_user.unsafe_address()) {
		// Truncation is reported only if something would have been delivered. The files are
		// released either way.
		if (passcred || scm->fp)
			msg->msg_flags |= MSG_CTRUNC;
		scm_destroy(scm);
		return;
	}
	if (passcred) {
		const ucred creds = {
			scm->creds.pid,
			scm->creds.uid == SCM_INVALID_ID ? OVERFLOW_UID : scm->creds.uid,
			scm->creds.gid == SCM_INVALID_ID ? OVERFLOW_GID : scm->creds.gid,
		};
		(void)put_cmsg(msg, SOL_SOCKET, SCM_CREDENTIALS, sizeof creds, &creds);
	}
	put_pid(scm->pid_ref);
	scm->pid_ref = nullptr;
	if (scm->fp)
		scm_detach_fds(msg, scm);
}

} // namespace kernel
