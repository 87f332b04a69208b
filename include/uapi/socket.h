// Socket types and flags as this processor's ABI numbers them.
#pragma once

namespace kernel {

constexpr int SOCK_DGRAM = 1;
constexpr int SOCK_STREAM = 2;
constexpr int SOCK_RAW = 3;
constexpr int SOCK_RDM = 4;
constexpr int SOCK_SEQPACKET = 5;
constexpr int SOCK_PACKET = 10;
constexpr int SOCK_NONBLOCK = 0x80;
constexpr int SOCK_CLOEXEC = 0x80000;

constexpr int SOL_SOCKET = 0xffff;

// Message flags of the send and receive calls.
constexpr unsigned MSG_PEEK = 0x2;
constexpr unsigned MSG_DONTWAIT = 0x40;
constexpr unsigned MSG_NOSIGNAL = 0x4000;

} // namespace kernel
