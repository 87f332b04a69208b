// Control messages: the ancillary data of one send or receive. A send's SOL_SOCKET
// messages (passed descriptors, credentials) are parsed into an scm_record; a receive
// writes control messages back into the user's control buffer and installs passed files
// as new descriptors of the receiving task.
//
// Parsing runs in the sending task (its descriptors and credentials), installation in the
// receiving task. A record holds a pid reference and file references until destroyed.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct msghdr;
struct pid;
struct socket;

// The most files one record or buffer carries.
constexpr int SCM_MAX_FD = 253;

// Passed files: one reference on each.
struct scm_file_list {
	s16 count;
	s16 max;
	file *fp[SCM_MAX_FD];
};
static_assert(sizeof(scm_file_list) <= 1024, "a list is one 1024-byte object");

struct scm_creds {
	s32 pid;
	u32 uid;		// INVALID_UID when not given
	u32 gid;
};

struct scm_record {
	pid *pid_ref;		// the sender's, referenced, or null
	scm_file_list *fp;	// or null
	scm_creds creds;
};

constexpr u32 SCM_INVALID_ID = 0xffffffff;

// Parses the send's control data (msg_control, msg_controllen) into the record: 0, or
// -EINVAL (malformed, too many files, SCM_RIGHTS on a non-UNIX socket), -EBADF, -EPERM,
// -ESRCH, -ENOMEM, after destroying the record.
[[nodiscard]] int __scm_send(socket *sock, msghdr *msg, scm_record *scm);
// Appends one control message to the receiver's buffer (msg_control_user), setting
// MSG_CTRUNC when it does not fit whole: 0 or -EFAULT.
[[nodiscard]] int put_cmsg(msghdr *msg, int level, int type, int len, const void *data);
// Installs the record's files as descriptors of the current task and writes one
// SCM_RIGHTS message with their numbers (MSG_CTRUNC when not all fit); then drops the
// record's list, closing files that did not fit.
void scm_detach_fds(msghdr *msg, scm_record *scm);
// A copy of the list with one more reference on every file, or null.
[[nodiscard]] scm_file_list *scm_fp_dup(const scm_file_list *fpl);
// Drops the list's file references (last first) and frees it.
void __scm_destroy(scm_record *scm);

// Drops the pid reference and the files.
void scm_destroy(scm_record *scm);
// The record a send starts with (zeroed, ids invalid), then __scm_send when the message
// has control data: 0 or its error.
[[nodiscard]] int scm_send(socket *sock, msghdr *msg, scm_record *scm);
// The control messages at the end of a receive: credentials when the socket passes them,
// then the passed files; without a control buffer only MSG_CTRUNC. Consumes the record.
void scm_recv(socket *sock, msghdr *msg, scm_record *scm, int flags);

} // namespace kernel
