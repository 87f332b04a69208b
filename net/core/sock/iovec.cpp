// The import of a message's I/O vector for the send and receive calls: the user's entries
// copied into a kernel array and cut so that a message never moves more than 0x7fffffff
// bytes, and the name copied in (send) or given a kernel buffer to land in (receive).
#include <kernel/errno.h>
#include <kernel/net/core/socket.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

namespace {

constexpr size_t MSG_TOTAL_MAX = 0x7fffffff;

// The user's entries are copied straight into the kernel array.
static_assert(sizeof(iovec) == sizeof(user_msg_iovec));
static_assert(__builtin_offsetof(iovec, iov_len) == __builtin_offsetof(user_msg_iovec, iov_len));

} // namespace

long
msghdr_iovec_import(const user_msghdr *um, msghdr *m, iovec *iov, sockaddr_storage *address,
		    int mode)
{
	if (um->msg_name && um->msg_namelen) {
		if (mode == MSGHDR_IMPORT_SEND) {
			const int err = socket_copy_address_from_user(
				user_ptr<const void>(um->msg_name), um->msg_namelen, address);
			if (err < 0)
				return err;
		}
		m->msg_name = address;
		m->msg_namelen = um->msg_namelen;
	} else {
		m->msg_name = nullptr;
		m->msg_namelen = 0;
	}

	const size_t bytes = size_t(um->msg_iovlen) * sizeof(iovec);
	if (copy_from_user(iov, user_ptr<const void>(um->msg_iov), bytes))
		return -EFAULT;
	m->msg_iov = iov;
	m->msg_iovlen = um->msg_iovlen;

	size_t total = 0;
	for (u32 i = 0; i < um->msg_iovlen; i++) {
		if (iov[i].iov_len > MSG_TOTAL_MAX - total)
			iov[i].iov_len = MSG_TOTAL_MAX - total;
		total += iov[i].iov_len;
	}
	return long(total);
}

} // namespace kernel
