// Terminal ioctl request numbers of the MIPS user interface. The old ones are plain
// numbers; the newer ones carry the MIPS encoding (direction bits 29-31: none 1, read 2,
// write 4; the argument size in bits 16-28). FIONBIO is with the generic file requests in
// fs_ioctl.h.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Settings.
constexpr unsigned TCGETA = 0x5401;		// 17-byte termio form
constexpr unsigned TCSETA = 0x5402;
constexpr unsigned TCSETAW = 0x5403;
constexpr unsigned TCSETAF = 0x5404;
constexpr unsigned TCGETS = 0x540d;		// 40-byte form
constexpr unsigned TCSETS = 0x540e;
constexpr unsigned TCSETSW = 0x540f;
constexpr unsigned TCSETSF = 0x5410;
constexpr unsigned TCGETS2 = 0x4030542a;	// 48-byte form
constexpr unsigned TCSETS2 = 0x8030542b;
constexpr unsigned TCSETSW2 = 0x8030542c;
constexpr unsigned TCSETSF2 = 0x8030542d;
constexpr unsigned TIOCGLCKTRMIOS = 0x548b;
constexpr unsigned TIOCSLCKTRMIOS = 0x548c;
constexpr unsigned TIOCGSOFTCAR = 0x5481;
constexpr unsigned TIOCSSOFTCAR = 0x5482;
constexpr unsigned TIOCGETP = 0x7408;		// old mode record
constexpr unsigned TIOCSETP = 0x7409;
constexpr unsigned TIOCSETN = 0x740a;
constexpr unsigned TIOCGLTC = 0x7474;		// old special characters
constexpr unsigned TIOCSLTC = 0x7475;

// Flow, flush and breaks.
constexpr unsigned TCSBRK = 0x5405;
constexpr unsigned TCXONC = 0x5406;
constexpr unsigned TCFLSH = 0x5407;
constexpr unsigned TIOCSBRK = 0x5427;
constexpr unsigned TIOCCBRK = 0x5428;
constexpr unsigned TCSBRKP = 0x5486;

// Generic terminal requests.
constexpr unsigned TIOCSTI = 0x5472;
constexpr unsigned TIOCGWINSZ = 0x40087468;
constexpr unsigned TIOCSWINSZ = 0x80087467;
constexpr unsigned TIOCCONS = 0x80047478;
constexpr unsigned TIOCEXCL = 0x740d;
constexpr unsigned TIOCNXCL = 0x740e;
constexpr unsigned TIOCGEXCL = 0x40045440;
constexpr unsigned TIOCNOTTY = 0x5471;
constexpr unsigned TIOCSCTTY = 0x5480;
constexpr unsigned TIOCGPGRP = 0x40047477;
constexpr unsigned TIOCSPGRP = 0x80047476;
constexpr unsigned TIOCGSID = 0x7416;
constexpr unsigned TIOCGETD = 0x7400;
constexpr unsigned TIOCSETD = 0x7401;
constexpr unsigned TIOCVHANGUP = 0x5437;
constexpr unsigned TIOCGDEV = 0x40045432;
constexpr unsigned TIOCMGET = 0x741d;
constexpr unsigned TIOCMSET = 0x741a;
constexpr unsigned TIOCMBIS = 0x741b;
constexpr unsigned TIOCMBIC = 0x741c;
constexpr unsigned TIOCGICOUNT = 0x5492;

// Pseudo-terminal master requests.
constexpr unsigned TIOCSPTLCK = 0x80045431;
constexpr unsigned TIOCGPTLCK = 0x40045439;
constexpr unsigned TIOCPKT = 0x5470;
constexpr unsigned TIOCGPKT = 0x40045438;
constexpr unsigned TIOCGPTN = 0x40045430;
constexpr unsigned TIOCSIG = 0x80045436;

} // namespace kernel
