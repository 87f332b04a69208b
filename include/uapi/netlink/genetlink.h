// Generic netlink as user space sees it: the header after nlmsghdr, the controller
// family's id, commands and attributes.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct genlmsghdr {
	u8 cmd;
	u8 version;
	u16 reserved;
};
static_assert(sizeof(genlmsghdr) == 4);

constexpr u32 GENL_HDRLEN = sizeof(genlmsghdr);
constexpr int GENL_NAMSIZ = 16;

// Family ids: the controller's, and the bounds of the ids a family may ask for.
constexpr u16 GENL_ID_GENERATE = 0;
constexpr u16 GENL_ID_CTRL = 16;
constexpr u16 GENL_ID_VFS_DQUOT = 17;
constexpr u16 GENL_ID_PMCRAID = 18;
constexpr u16 GENL_MIN_ID = GENL_ID_CTRL;
constexpr u16 GENL_MAX_ID = 1023;

// Operation flags as the controller reports them.
constexpr u32 GENL_ADMIN_PERM = 0x01;
constexpr u32 GENL_CMD_CAP_DO = 0x02;
constexpr u32 GENL_CMD_CAP_DUMP = 0x04;
constexpr u32 GENL_CMD_CAP_HASPOL = 0x08;

// Controller commands.
constexpr u8 CTRL_CMD_UNSPEC = 0;
constexpr u8 CTRL_CMD_NEWFAMILY = 1;
constexpr u8 CTRL_CMD_DELFAMILY = 2;
constexpr u8 CTRL_CMD_GETFAMILY = 3;
constexpr u8 CTRL_CMD_NEWMCAST_GRP = 7;
constexpr u8 CTRL_CMD_DELMCAST_GRP = 8;

// Controller attributes.
constexpr u16 CTRL_ATTR_UNSPEC = 0;
constexpr u16 CTRL_ATTR_FAMILY_ID = 1;
constexpr u16 CTRL_ATTR_FAMILY_NAME = 2;
constexpr u16 CTRL_ATTR_VERSION = 3;
constexpr u16 CTRL_ATTR_HDRSIZE = 4;
constexpr u16 CTRL_ATTR_MAXATTR = 5;
constexpr u16 CTRL_ATTR_OPS = 6;
constexpr u16 CTRL_ATTR_MCAST_GROUPS = 7;
constexpr u16 CTRL_ATTR_MAX = CTRL_ATTR_MCAST_GROUPS;

// Inside one CTRL_ATTR_OPS entry.
constexpr u16 CTRL_ATTR_OP_ID = 1;
constexpr u16 CTRL_ATTR_OP_FLAGS = 2;

// Inside one CTRL_ATTR_MCAST_GROUPS entry.
constexpr u16 CTRL_ATTR_MCAST_GRP_NAME = 1;
constexpr u16 CTRL_ATTR_MCAST_GRP_ID = 2;

} // namespace kernel
