// Capability numbers, the secure bits and the records of capget and capset, as user space
// sees them.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr int CAP_CHOWN = 0;
constexpr int CAP_DAC_OVERRIDE = 1;
constexpr int CAP_DAC_READ_SEARCH = 2;
constexpr int CAP_FOWNER = 3;
constexpr int CAP_FSETID = 4;
constexpr int CAP_KILL = 5;
constexpr int CAP_SETGID = 6;
constexpr int CAP_SETUID = 7;
constexpr int CAP_SETPCAP = 8;
constexpr int CAP_LINUX_IMMUTABLE = 9;
constexpr int CAP_NET_BIND_SERVICE = 10;
constexpr int CAP_NET_BROADCAST = 11;
constexpr int CAP_NET_ADMIN = 12;
constexpr int CAP_NET_RAW = 13;
constexpr int CAP_IPC_LOCK = 14;
constexpr int CAP_IPC_OWNER = 15;
constexpr int CAP_SYS_MODULE = 16;
constexpr int CAP_SYS_RAWIO = 17;
constexpr int CAP_SYS_CHROOT = 18;
constexpr int CAP_SYS_PTRACE = 19;
constexpr int CAP_SYS_PACCT = 20;
constexpr int CAP_SYS_ADMIN = 21;
constexpr int CAP_SYS_BOOT = 22;
constexpr int CAP_SYS_NICE = 23;
constexpr int CAP_SYS_RESOURCE = 24;
constexpr int CAP_SYS_TIME = 25;
constexpr int CAP_SYS_TTY_CONFIG = 26;
constexpr int CAP_MKNOD = 27;
constexpr int CAP_LEASE = 28;
constexpr int CAP_AUDIT_WRITE = 29;
constexpr int CAP_AUDIT_CONTROL = 30;
constexpr int CAP_SETFCAP = 31;
constexpr int CAP_MAC_OVERRIDE = 32;
constexpr int CAP_MAC_ADMIN = 33;
constexpr int CAP_SYSLOG = 34;
constexpr int CAP_WAKE_ALARM = 35;
constexpr int CAP_BLOCK_SUSPEND = 36;
constexpr int CAP_AUDIT_READ = 37;
constexpr int CAP_LAST_CAP = 37;

// Secure bits.
constexpr u32 SECBIT_NOROOT = 0x1;
constexpr u32 SECBIT_NOROOT_LOCKED = 0x2;
constexpr u32 SECBIT_NO_SETUID_FIXUP = 0x4;
constexpr u32 SECBIT_NO_SETUID_FIXUP_LOCKED = 0x8;
constexpr u32 SECBIT_KEEP_CAPS = 0x10;
constexpr u32 SECBIT_KEEP_CAPS_LOCKED = 0x20;
constexpr u32 SECURE_ALL_BITS = 0x15;
constexpr u32 SECURE_ALL_LOCKS = 0x2a;

// Header versions and how many 32-bit words of each set they carry.
constexpr u32 CAPABILITY_VERSION_1 = 0x19980330;
constexpr u32 CAPABILITY_VERSION_2 = 0x20071026;
constexpr u32 CAPABILITY_VERSION_3 = 0x20080522;

struct cap_user_header {
	u32 version;
	s32 pid;
};
static_assert(sizeof(cap_user_header) == 8);

// One per 32-bit word of the sets.
struct cap_user_data {
	u32 effective;
	u32 permitted;
	u32 inheritable;
};
static_assert(sizeof(cap_user_data) == 12);

// The capability options of prctl.
constexpr int PR_GET_KEEPCAPS = 7;
constexpr int PR_SET_KEEPCAPS = 8;
constexpr int PR_CAPBSET_READ = 23;
constexpr int PR_CAPBSET_DROP = 24;
constexpr int PR_GET_SECUREBITS = 27;
constexpr int PR_SET_SECUREBITS = 28;

} // namespace kernel
