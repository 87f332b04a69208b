// The ioctl commands of socket files on this processor: queue sizes, the notification
// owner, and the ranges handed to the device layer and its hooks.
#pragma once

namespace kernel {

// Bytes waiting to be read, and bytes not yet sent.
constexpr unsigned SIOCINQ = 0x467F;
constexpr unsigned SIOCOUTQ = 0x7472;

// The owner of SIGIO/SIGURG: a process, or a negative process group.
constexpr unsigned FIOSETOWN = 0x8004667C;
constexpr unsigned FIOGETOWN = 0x4004667B;
constexpr unsigned SIOCSPGRP = 0x80047308;
constexpr unsigned SIOCGPGRP = 0x40047309;

// Device-private and wireless-extension ranges (the device layer's).
constexpr unsigned SIOCDEVPRIVATE = 0x89F0;
constexpr unsigned SIOCDEVPRIVATE_LAST = 0x89FF;
constexpr unsigned SIOCIWFIRST = 0x8B00;
constexpr unsigned SIOCIWLAST = 0x8BFF;

// Bridge, VLAN and DLCI commands (served by hooks their modules set).
constexpr unsigned SIOCGIFBR = 0x8940;
constexpr unsigned SIOCSIFBR = 0x8941;
constexpr unsigned SIOCBRADDBR = 0x89A0;
constexpr unsigned SIOCBRDELBR = 0x89A1;
constexpr unsigned SIOCGIFVLAN = 0x8982;
constexpr unsigned SIOCSIFVLAN = 0x8983;
constexpr unsigned SIOCADDDLCI = 0x8980;
constexpr unsigned SIOCDELDLCI = 0x8981;

} // namespace kernel
