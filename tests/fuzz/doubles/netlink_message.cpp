// The message helpers of the netlink core, which its file holds beside the socket family
// the request fuzzers leave out.
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/core/skbuff.h>

#include <cstring>

namespace kernel {

nlmsghdr *
__nlmsg_put(sk_buff *skb, u32 portid, u32 seq, int type, int len, int flags)
{
	const int size = nlmsg_msg_size(len);
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb_put(skb, unsigned(NLMSG_ALIGN(size))));
	std::memset(nlh, 0, NLMSG_ALIGN(size));
	nlh->nlmsg_type = static_cast<u16>(type);
	nlh->nlmsg_len = static_cast<u32>(size);
	nlh->nlmsg_flags = static_cast<u16>(flags);
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	return nlh;
}

void
nlmsg_trim(sk_buff *skb, const void *mark)
{
	if (mark)
		skb_trim(skb, unsigned(static_cast<const u8 *>(mark) - skb->data));
}

} // namespace kernel
