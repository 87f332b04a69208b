// Numbers of the user interface defined outside include/uapi in every way the check must
// find, each line marked as planted, beside what it must let through.
#include <uapi/errno.h>
#include <uapi/net/in.h>

namespace {

constexpr unsigned SIOCADDTUNNEL = 0x89F1;		// planted: interface
constexpr unsigned RTNLGRP_IPV4_MROUTE = 6;		// planted: interface
enum : unsigned char { ICMPV6_ECHO_REQUEST = 128 };	// planted: interface
#define IPV6_PMTUDISC_DO 2				/* planted: interface */
constexpr int IFNAMSIZ = 16;				// planted: interface (uapi has it)
constexpr unsigned short ETH_P_IP_NUMBER = 0x0800;	// planted: interface

// Let through: internal numbers of names the user interface does not use, a name given an
// expression of the interface's names, and a lower-case local number.
constexpr unsigned IPV6_ADDR_LOOPBACK = 0x10;
constexpr unsigned NLMSG_GOODSIZE = 3904;
constexpr int ICMP_MIB_NUM = 28;
constexpr unsigned SIOC_BOTH = IPPROTO_UDP | IPPROTO_TCP;
constexpr int local_option = 54;

} // namespace
