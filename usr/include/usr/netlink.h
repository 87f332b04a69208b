// Walking the messages of one buffer received from a netlink socket.
#pragma once

#include <uapi/netlink.h>

namespace usr {

// Calls see(header) for each whole message of buf, stopping at the first malformed length;
// returns how many it saw.
template <typename F>
int
for_each_message(const kernel::u8 *buf, long len, F see)
{
	int count = 0;
	while (len >= static_cast<long>(sizeof(kernel::nlmsghdr))) {
		auto *h = reinterpret_cast<const kernel::nlmsghdr *>(buf);
		if (h->nlmsg_len < sizeof(kernel::nlmsghdr) ||
		    h->nlmsg_len > static_cast<kernel::u32>(len))
			break;
		see(h);
		count++;
		buf += kernel::NLMSG_ALIGN(h->nlmsg_len);
		len -= kernel::NLMSG_ALIGN(h->nlmsg_len);
	}
	return count;
}

} // namespace usr
