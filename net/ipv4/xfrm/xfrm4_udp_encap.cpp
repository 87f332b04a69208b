// ESP inside UDP (for crossing address translators): a socket with the encapsulation option
// hands its datagrams here first; ESP is taken out of the datagram and received as if it
// had come as protocol 50, anything else (key negotiation traffic) goes on to the socket.
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/udp/udp.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/udp.h>

#include "xfrm4_private.h"

namespace kernel {

namespace {

constexpr int ENCAP_ESPINUDP_NON_IKE = 1;
constexpr u8 keepalive = 0xff;

// The bytes in front of the ESP header (UDP header and marker), or 0 when the datagram is
// not ESP; -1 for a keep-alive.
int
esp_offset(int encap_type, const u8 *payload, unsigned len)
{
	if (len == 1 && payload[0] == keepalive)
		return -1;
	u32 words[2] = {};
	memcpy(words, payload, len < 8 ? len : 8);
	if (encap_type == ENCAP_ESPINUDP_NON_IKE)
		return len > 16 && !words[0] && !words[1] ? static_cast<int>(sizeof(udphdr) + 8) : 0;
	return len > 8 && words[0] ? static_cast<int>(sizeof(udphdr)) : 0;
}

// What is known of the outer datagram's checksum (verified, left to a device on loopback,
// vouched for by one) speaks for the outer datagram alone: the packet inside is checked on
// its own. A device's sum of the whole packet stays, as for ESP received plain; a sum made
// in software covered the outer datagram only.
void
forget_outer_checksum(sk_buff *skb)
{
	skb->csum_verified = 0;
	if (skb->ip_summed != CSUM_COMPLETE || skb->csum_by_software)
		skb->ip_summed = CSUM_NONE;
}

} // namespace

int
xfrm4_esp_in_udp_receive(sock *sk, sk_buff *skb)
{
	const int encap_type = udp_sk(sk)->encap_type;
	if (!encap_type)
		return 1;
	const unsigned len = skb->len - static_cast<unsigned>(sizeof(udphdr));
	if (!pskb_may_pull(skb, static_cast<unsigned>(sizeof(udphdr)) + (len < 8 ? len : 8)))
		return 1;
	const int strip = esp_offset(encap_type, skb->data + sizeof(udphdr), len);
	if (strip < 0) {
		kfree_skb(skb);
		return 0;
	}
	if (!strip)
		return 1;
	if (skb_unclone(skb, GFP_ATOMIC)) {
		kfree_skb(skb);
		return 0;
	}
	iphdr *iph = ip_hdr(skb);
	const unsigned ihl = iph->ihl * 4u;
	iph->tot_len = cpu_to_be16(static_cast<u16>(be16_to_cpu(iph->tot_len) - strip));
	if (skb->len < ihl + static_cast<unsigned>(strip)) {
		kfree_skb(skb);
		return 0;
	}
	skb_pull(skb, static_cast<unsigned>(strip));
	skb_reset_transport_header(skb);
	forget_outer_checksum(skb);
	return xfrm4_rcv_encap(skb, IPPROTO_ESP, 0, encap_type);
}

} // namespace kernel
