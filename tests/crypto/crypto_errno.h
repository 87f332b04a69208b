// The kernel's error numbers the crypto tests expect (MIPS numbering); the host's errno
// macros own the plain names in host translation units.
#pragma once

constexpr int kENOENT = 2, kEINTR = 4, kEAGAIN = 11, kENOMEM = 12, kEEXIST = 17, kEINVAL = 22,
	      kENAMETOOLONG = 78, kENOSYS = 89, kETIMEDOUT = 145;
