// Appending netlink attributes to a socket buffer: header, payload and the zero padding that
// keeps the next attribute aligned. The checked forms leave the buffer unchanged when it
// lacks room; the __ forms leave the room check to a caller that made it for several
// attributes at once. The buffer's owner serialises its writers.
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

namespace kernel {

namespace {

u8 *
extend(sk_buff *skb, int len)
{
	return skb_put(skb, static_cast<unsigned int>(len));
}

// The length field has 16 bits; a longer payload could not be described by its header.
constexpr int NLA_PAYLOAD_MAX = 0xffff - NLA_HDRLEN;

bool
has_room_for_attr(const sk_buff *skb, int attrlen)
{
	return attrlen >= 0 && attrlen <= NLA_PAYLOAD_MAX &&
	       skb_tailroom(skb) >= nla_total_size(attrlen);
}

bool
has_room_for_nohdr(const sk_buff *skb, int attrlen)
{
	return attrlen >= 0 && skb_tailroom(skb) >= NLA_ALIGN(attrlen);
}

} // namespace

netlink_attr *
__nla_reserve(sk_buff *skb, int attrtype, int attrlen)
{
	auto *nla = reinterpret_cast<netlink_attr *>(extend(skb, nla_total_size(attrlen)));
	if (!nla)
		return nullptr;
	nla->nla_type = static_cast<u16>(attrtype);
	nla->nla_len = static_cast<u16>(nla_attr_size(attrlen));
	// The payload is the caller's to fill; only the padding is ours.
	memset(reinterpret_cast<u8 *>(nla) + nla->nla_len, 0, static_cast<size_t>(nla_padlen(attrlen)));
	return nla;
}

netlink_attr *
nla_reserve(sk_buff *skb, int attrtype, int attrlen)
{
	if (unlikely(!has_room_for_attr(skb, attrlen)))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}

void *
__nla_reserve_nohdr(sk_buff *skb, int attrlen)
{
	int len = NLA_ALIGN(attrlen);
	u8 *start = extend(skb, len);
	if (start)
		memset(start, 0, static_cast<size_t>(len));
	return start;
}

void *
nla_reserve_nohdr(sk_buff *skb, int attrlen)
{
	if (unlikely(!has_room_for_nohdr(skb, attrlen)))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}

void
__nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	netlink_attr *nla = __nla_reserve(skb, attrtype, attrlen);
	if (nla)
		memcpy(nla_data(nla), data, static_cast<size_t>(attrlen));
}

int
nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (unlikely(!has_room_for_attr(skb, attrlen)))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}

void
__nla_put_nohdr(sk_buff *skb, int attrlen, const void *data)
{
	void *start = __nla_reserve_nohdr(skb, attrlen);
	if (start)
		memcpy(start, data, static_cast<size_t>(attrlen));
}

int
nla_put_nohdr(sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(!has_room_for_nohdr(skb, attrlen)))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}

// Extends an attribute already in the buffer, so no header and no padding of its own.
int
nla_append(sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(!has_room_for_nohdr(skb, attrlen)))
		return -EMSGSIZE;
	u8 *start = extend(skb, attrlen);
	if (start)
		memcpy(start, data, static_cast<size_t>(attrlen));
	return 0;
}

} // namespace kernel
