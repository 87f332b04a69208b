// The ioctl commands of socket files on this processor: queue sizes, the notification
// owner, and the ranges handed to the device layer and its hooks.
#pragma once

namespace kernel {

// Bytes waiting to be read, and bytes not yet sent.
constexpr unsigned SIOCINQ = 0x467F;
constexpr unsigned SIOCOUTQ = 0x7472;
// Bytes queued and not sent even once; whether the read position is at the urgent mark.
constexpr unsigned SIOCOUTQNSD = 0x894B;
constexpr unsigned SIOCATMARK = 0x40047307;

// The last receive time of a socket, in microseconds and in nanoseconds.
constexpr unsigned SIOCGSTAMP = 0x8906;
constexpr unsigned SIOCGSTAMPNS = 0x8907;

// The owner of SIGIO/SIGURG: a process, or a negative process group.
constexpr unsigned FIOSETOWN = 0x8004667C;
constexpr unsigned FIOGETOWN = 0x4004667B;
constexpr unsigned SIOCSPGRP = 0x80047308;
constexpr unsigned SIOCGPGRP = 0x40047309;

// Route commands (IPv4's routing tables, include/uapi/net/route.h).
constexpr unsigned SIOCADDRT = 0x890B;
constexpr unsigned SIOCDELRT = 0x890C;
constexpr unsigned SIOCRTMSG = 0x890D;

// Interface commands (the device layer's).
constexpr unsigned SIOCGIFNAME = 0x8910;
constexpr unsigned SIOCSIFLINK = 0x8911;
constexpr unsigned SIOCGIFCONF = 0x8912;
constexpr unsigned SIOCGIFFLAGS = 0x8913;
constexpr unsigned SIOCSIFFLAGS = 0x8914;
constexpr unsigned SIOCGIFADDR = 0x8915;
constexpr unsigned SIOCSIFADDR = 0x8916;
constexpr unsigned SIOCGIFDSTADDR = 0x8917;
constexpr unsigned SIOCSIFDSTADDR = 0x8918;
constexpr unsigned SIOCGIFBRDADDR = 0x8919;
constexpr unsigned SIOCSIFBRDADDR = 0x891A;
constexpr unsigned SIOCGIFNETMASK = 0x891B;
constexpr unsigned SIOCSIFNETMASK = 0x891C;
constexpr unsigned SIOCGIFMETRIC = 0x891D;
constexpr unsigned SIOCSIFMETRIC = 0x891E;
constexpr unsigned SIOCGIFMEM = 0x891F;
constexpr unsigned SIOCSIFMEM = 0x8920;
constexpr unsigned SIOCGIFMTU = 0x8921;
constexpr unsigned SIOCSIFMTU = 0x8922;
constexpr unsigned SIOCSIFNAME = 0x8923;
constexpr unsigned SIOCSIFHWADDR = 0x8924;
constexpr unsigned SIOCGIFHWADDR = 0x8927;
constexpr unsigned SIOCGIFSLAVE = 0x8929;
constexpr unsigned SIOCSIFSLAVE = 0x8930;
constexpr unsigned SIOCADDMULTI = 0x8931;
constexpr unsigned SIOCDELMULTI = 0x8932;
constexpr unsigned SIOCGIFINDEX = 0x8933;
constexpr unsigned SIOCSIFPFLAGS = 0x8934;
constexpr unsigned SIOCGIFPFLAGS = 0x8935;
constexpr unsigned SIOCSIFHWBROADCAST = 0x8937;
constexpr unsigned SIOCGIFTXQLEN = 0x8942;
constexpr unsigned SIOCSIFTXQLEN = 0x8943;
constexpr unsigned SIOCETHTOOL = 0x8946;
constexpr unsigned SIOCGMIIPHY = 0x8947;
constexpr unsigned SIOCGMIIREG = 0x8948;
constexpr unsigned SIOCSMIIREG = 0x8949;
constexpr unsigned SIOCWANDEV = 0x894A;
constexpr unsigned SIOCGIFMAP = 0x8970;
constexpr unsigned SIOCSIFMAP = 0x8971;
constexpr unsigned SIOCBONDENSLAVE = 0x8990;
constexpr unsigned SIOCBONDRELEASE = 0x8991;
// Multicast-routing counters, asked through a raw socket.
constexpr unsigned SIOCGETVIFCNT = 0x89e0;
constexpr unsigned SIOCGETSGCNT = 0x89e1;
constexpr unsigned SIOCBONDSETHWADDR = 0x8992;
constexpr unsigned SIOCBONDSLAVEINFOQUERY = 0x8993;
constexpr unsigned SIOCBONDINFOQUERY = 0x8994;
constexpr unsigned SIOCBONDCHANGEACTIVE = 0x8995;
constexpr unsigned SIOCBRADDIF = 0x89A2;
constexpr unsigned SIOCBRDELIF = 0x89A3;
constexpr unsigned SIOCSHWTSTAMP = 0x89B0;
constexpr unsigned SIOCGHWTSTAMP = 0x89B1;

// Device-private and wireless-extension ranges (the device layer's).
constexpr unsigned SIOCDEVPRIVATE = 0x89F0;
constexpr unsigned SIOCDEVPRIVATE_LAST = 0x89FF;
// A tunnel device's ioctl in that range: make a tunnel (an ip_tunnel_parm).
constexpr unsigned SIOCADDTUNNEL = SIOCDEVPRIVATE + 1;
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
