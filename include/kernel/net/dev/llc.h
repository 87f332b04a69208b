// IEEE 802.2 LLC: frames whose Ethernet type field is a length reach the user of their
// destination service access point (SAP); 802.2 clients own a SAP, SNAP clients a 5-byte
// protocol identifier under SAP 0xAA, and spanning-tree protocols a group address under
// SAP 0x42. Also the PTP classifier, a fixed classic filter recognising IEEE 1588 event
// messages. No connection-oriented LLC, station or LLC socket handler is built in: their
// hooks stay empty.
#pragma once

#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

constexpr u8 LLC_SAP_BSPAN = 0x42;
constexpr u8 LLC_SAP_SNAP = 0xAA;
constexpr u8 LLC_PDU_TYPE_U = 0x03;	// the two low control bits of a U-format frame
constexpr u8 LLC_UI = 0x03;

using llc_rcv_fn = int (*)(sk_buff *skb, net_device *dev, packet_handler *pt,
			   net_device *orig_dev);

// One open SAP; the list's reference is the one llc_sap_open returns.
struct llc_sap {
	u8 state;			// 2: active
	atomic_t refcnt;
	llc_rcv_fn rcv_func;
	u8 laddr_lsap;
	u8 laddr_mac[6];
	list_link node;			// llc_sap_list
	int sk_count;			// LLC sockets bound to it (none here)
};

// An 802.2 or SNAP client.
struct llc_client {
	u8 type[8];			// byte 0: the SAP (802.2); bytes 0-4: the SNAP identifier
	llc_sap *sap;
	u16 header_length;		// 3 (802.2) or 8 (SNAP)
	llc_rcv_fn rcvfunc;
	int (*request)(llc_client *client, sk_buff *skb, const u8 *dest);
	list_link node;
};

struct stp_proto {
	u8 group_address[6];
	void (*rcv)(const stp_proto *proto, sk_buff *skb, net_device *dev);
	void *data;
};

// Type handlers of LLC frames (1: UI, XID, TEST; 2: connection frames) and of DSAP 0.
using llc_type_handler = void (*)(llc_sap *sap, sk_buff *skb);
using llc_station_handler = void (*)(sk_buff *skb);

// Null when the SAP is open already or no memory. Any context.
[[nodiscard]] llc_sap *llc_sap_open(u8 lsap, llc_rcv_fn func);
// The SAP with a reference, or null.
[[nodiscard]] llc_sap *llc_sap_find(u8 lsap);
void llc_sap_put(llc_sap *sap);
void llc_add_pack(int type, llc_type_handler handler);
// Waits until no receiver runs the handler any more. May sleep.
void llc_remove_pack(int type);
void llc_set_station_handler(llc_station_handler handler);
// The link header of an LLC frame: 0 or -EINVAL for a device that is not Ethernet or
// loopback.
[[nodiscard]] int llc_mac_hdr_init(sk_buff *skb, const u8 *sa, const u8 *da);
// Sends skb (its device set) as a UI frame from the SAP to dsap at dmac; always consumed.
void llc_build_and_send_ui_pkt(llc_sap *sap, sk_buff *skb, const u8 *dmac, u8 dsap);
// The receive function of the 802.2 packet handlers: always 0.
int llc_receive(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *orig_dev);

[[nodiscard]] llc_client *register_8022_client(u8 type, llc_rcv_fn func);
void unregister_8022_client(llc_client *client);
[[nodiscard]] llc_client *register_snap_client(const u8 *desc, llc_rcv_fn func);
// Waits for receivers. May sleep.
void unregister_snap_client(llc_client *client);
// SNAP's SAP 0xAA handler: the client's result, or 1 when the frame was dropped.
int snap_receive(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *orig_dev);

// 0 or -ENOMEM; may sleep.
[[nodiscard]] int stp_proto_register(const stp_proto *proto);
void stp_proto_unregister(const stp_proto *proto);

// IEEE 1588 event messages: 0, or the class (bits 4-6) and the PTP version (bits 0-3).
constexpr u32 PTP_CLASS_V4 = 0x10, PTP_CLASS_V6 = 0x20, PTP_CLASS_L2 = 0x30,
	      PTP_CLASS_VLAN = 0x40;
[[nodiscard]] u32 ptp_classify_raw(const sk_buff *skb);

} // namespace kernel
