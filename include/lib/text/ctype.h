// Character classes of ISO 8859-1, from one shared table of class bits. White-space skipping,
// case folding and every number parser in the kernel rest on it, so that all of them agree on
// what a digit or a space is.
#pragma once

#include <lib/types.h>

namespace kernel {

enum : u8 {
	CTYPE_UPPER = 0x01,
	CTYPE_LOWER = 0x02,
	CTYPE_DIGIT = 0x04,
	CTYPE_CNTRL = 0x08,
	CTYPE_PUNCT = 0x10,
	CTYPE_SPACE = 0x20,
	CTYPE_XDIGIT = 0x40,
	CTYPE_HARD_SPACE = 0x80,
};

// One byte of class bits for each of the 256 codes.
extern const u8 ctype_table[256];

inline u8
ctype_of(int c)
{
	return ctype_table[static_cast<u8>(c)];
}

inline bool isupper(int c) { return ctype_of(c) & CTYPE_UPPER; }
inline bool islower(int c) { return ctype_of(c) & CTYPE_LOWER; }
inline bool isalpha(int c) { return ctype_of(c) & (CTYPE_UPPER | CTYPE_LOWER); }
inline bool isdigit(int c) { return ctype_of(c) & CTYPE_DIGIT; }
inline bool isalnum(int c) { return ctype_of(c) & (CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT); }
inline bool isxdigit(int c) { return ctype_of(c) & (CTYPE_DIGIT | CTYPE_XDIGIT); }
inline bool iscntrl(int c) { return ctype_of(c) & CTYPE_CNTRL; }
inline bool ispunct(int c) { return ctype_of(c) & CTYPE_PUNCT; }
inline bool isspace(int c) { return ctype_of(c) & CTYPE_SPACE; }

// Printable: letters, digits, punctuation and the hard spaces (space and 0xA0).
inline bool
isprint(int c)
{
	return ctype_of(c) & (CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT | CTYPE_PUNCT | CTYPE_HARD_SPACE);
}

// Case folding by class, so the Latin-1 capitals fold as well as the ASCII ones.
inline unsigned char
tolower(unsigned char c)
{
	return isupper(c) ? c + 32 : c;
}

inline unsigned char
toupper(unsigned char c)
{
	return islower(c) ? c - 32 : c;
}

} // namespace kernel
