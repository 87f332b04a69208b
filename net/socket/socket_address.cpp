// Socket addresses and message headers between user and kernel memory, with the limits
// every socket call applies: addresses of at most SOCKADDR_STORAGE_SIZE bytes, and the
// real length written back even when the user's buffer was shorter.
#include <kernel/errno.h>
#include <kernel/net/core/socket.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

namespace kernel {

int
socket_copy_address_from_user(user_ptr<const void> uaddr, int ulen, sockaddr_storage *kaddr)
{
	if (unsigned(ulen) > unsigned(SOCKADDR_STORAGE_SIZE))
		return -EINVAL;
	if (ulen == 0)
		return 0;
	if (copy_from_user(kaddr, uaddr, size_t(ulen)))
		return -EFAULT;
	return 0;
}

int
socket_copy_address_to_user(const void *kaddr, int klen, user_ptr<void> uaddr,
			    user_ptr<int> ulen)
{
	int len;
	if (get_user(len, user_ptr<const int>(ulen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > klen)
		len = klen;
	if (klen < 0 || klen > SOCKADDR_STORAGE_SIZE)
		return -EINVAL;
	if (len > 0 && copy_to_user(uaddr, kaddr, size_t(len)))
		return -EFAULT;
	// The real size, so that the caller learns it even when its buffer was shorter.
	return put_user(klen, ulen);
}

int
socket_copy_msghdr_from_user(user_msghdr *kmsg, user_ptr<const user_msghdr> umsg)
{
	if (copy_from_user(kmsg, umsg, sizeof(*kmsg))) {
		memset(kmsg, 0, sizeof(*kmsg));
		return -EFAULT;
	}
	if (!kmsg->msg_name)
		kmsg->msg_namelen = 0;
	if (kmsg->msg_namelen < 0)
		return -EINVAL;
	if (kmsg->msg_namelen > SOCKADDR_STORAGE_SIZE)
		kmsg->msg_namelen = SOCKADDR_STORAGE_SIZE;
	return 0;
}

} // namespace kernel
