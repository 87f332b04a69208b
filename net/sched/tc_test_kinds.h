// What the filter, action and match cases share: test-only kinds of each (none is built
// in), a module loader stand-in that records the names asked for and may register a kind
// as if its module had loaded, a test device, and a routing-netlink client that builds
// requests attribute by attribute and counts the replies and notifications.
#pragma once

#include <kernel/net/sched/act_api.h>
#include <kernel/net/dev/netdevice.h>
#include "pkt_cls.h"
#include <kernel/types.h>
#include <lib/netlink.h>
#include <uapi/netlink/netlink.h>

namespace kernel {

struct socket;

// ---- The test filter kind "ktcls" ----

// Its options (nested in TCA_OPTIONS): a table of actions, an old-style policer, a match
// tree and the class identifier an element maps to. Up to four elements.
enum : u16 { KT_CLS_ACT = 1, KT_CLS_POLICE = 2, KT_CLS_EMATCH = 3, KT_CLS_CLASSID = 4 };
constexpr int KT_CLS_MAX = KT_CLS_CLASSID;
extern tcf_filter_ops kt_cls_ops;

// ---- The test action kinds "ktact" and "police" (the same code) ----

// Options: attribute 1 holds the parameters. The action returns TC_ACT_REPEAT repeats
// times, then verdict; with munge it marks the packet changed.
struct kt_act_parm {
	u32 index;
	int verdict;
	u32 repeats;
	u32 munge;
	int refcnt;		// dumped: the instance's counts less the dump's own
	int bindcnt;
};
constexpr u16 KT_ACT_PARMS = 1;
extern tcf_action_ops kt_act_ops;
extern tcf_action_ops kt_police_ops;
extern int kt_act_cleanups;

// ---- The test match kinds ----

// 250 matches with its data (a simple value: non-zero matches) and counts its calls; 251
// needs at least 8 bytes of data.
constexpr u16 KT_EM_KIND = 250;
constexpr u16 KT_EM_KIND_LONG = 251;
extern tcf_em_ops kt_em_ops;
extern tcf_em_ops kt_em_long_ops;
extern int kt_em_calls;

// ---- The module loader stand-in ----

// While one lives, each module request is recorded ("cls_ktcls\n" ...) and fails; a request
// for the name given registers that kind of filter, action or match first.
struct kt_modprobe {
	explicit kt_modprobe(const char *loads = nullptr);
	~kt_modprobe();
	[[nodiscard]] int count(const char *name) const;
};
extern char kt_module_requests[256];

// ---- Devices ----

// A registered, up test device with the given number of transmit queues (its default
// root: fq_codel for one, mq for more), or null.
[[nodiscard]] net_device *kt_tc_device(unsigned queues);
void kt_tc_device_free(net_device *dev);

// ---- Requests ----

struct kt_msg {
	alignas(4) u8 buf[1024];
	int len = 0;
	netlink_attr *nests[8];
	int depth = 0;

	// Starts a request with a family header of hdrlen bytes (copied from hdr).
	void start(u16 type, u16 flags, const void *hdr, int hdrlen);
	void put(u16 type, const void *data, int n);
	void put_u32(u16 type, u32 v) { put(type, &v, sizeof(v)); }
	void put_str(u16 type, const char *s);
	void nest(u16 type);
	void end();
	[[nodiscard]] nlmsghdr *nlh() { return reinterpret_cast<nlmsghdr *>(buf); }
};

// One routing-netlink message seen by the client: its type, flags and a copy.
struct kt_reply {
	u16 type;
	u16 flags;
	int error;			// for NLMSG_ERROR
	alignas(4) u8 copy[4096];	// the start of the message
};

// The replies live outside the stack, which is 8 KiB.
struct kt_client {
	static constexpr int max_replies = 32;
	socket *sock = nullptr;
	u32 seq = 0;
	kt_reply *replies = nullptr;
	int count = 0;			// messages seen by the last collect

	// A socket in the traffic-control group.
	[[nodiscard]] bool open();
	void close();
	// Collects what has come without waiting (notifications): the number of messages.
	int drain();
	// Sends the request (an acknowledgement asked for) and collects what came back: the
	// acknowledgement's error, or 1 when none came.
	int request(kt_msg *m);
	// Sends a dump request and collects every part: the number of messages of type.
	int dump(kt_msg *m, u16 type);
	// The number of collected messages of a type.
	[[nodiscard]] int seen(u16 type) const;
	// The last collected message of a type, or null.
	[[nodiscard]] const nlmsghdr *last(u16 type) const;

private:
	int receive(bool *done);
};

// A filter request on dev: tcmsg with the parent, handle and info = prio | protocol; the
// kind attribute when kind is not null. Options follow with m->nest(TCA_OPTIONS).
void kt_filter_msg(kt_msg *m, u16 type, u16 flags, const net_device *dev, u32 parent, u32 handle,
		   u32 prio, u16 protocol, const char *kind);
// A discipline request: replace the root (or a class) with kind and handle.
void kt_qdisc_msg(kt_msg *m, const net_device *dev, u32 parent, u32 handle, const char *kind);
// An action table entry at position pos of kind with the test parameters.
void kt_action_entry(kt_msg *m, u16 pos, const char *kind, const kt_act_parm &parm);

} // namespace kernel
