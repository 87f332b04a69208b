// The N_TTY case table shared by the in-kernel fixture test and the pseudo-terminal
// program: settings, a prompt written first, bytes typed one at a time (with flag bytes for
// the fixture line), the bytes expected on the wire and the reads that follow. Only uapi
// names are used, so user programs include it too.
#pragma once

#include <kernel/errno.h>
#include <uapi/dev/termbits.h>

namespace kernel {

constexpr u8 N_TTY_CASE_BREAK = 1;	// flag bytes: a break, a parity error
constexpr u8 N_TTY_CASE_PARITY = 3;

struct ntty_read_step {
	int size;
	const char *expect;	// the bytes, or null when result is an error or 0
	int result;		// the byte count or a negative error
	bool blocking;
};

struct ntty_case {
	const char *name;
	tcflag_t iflag_set, iflag_clear, oflag_set, oflag_clear, lflag_set, lflag_clear;
	u8 vmin, vtime;
	const char *written;	// written before the input (a prompt)
	const char *input;
	int input_len;
	const u8 *flags;	// per input byte, or null
	const char *wire;	// everything the driver was given
	int wire_len;
	ntty_read_step reads[3];
};

#define NTTY_BYTES(s) s, int(sizeof(s) - 1)

inline constexpr tcflag_t NTTY_RAW_LFLAGS = ICANON | ECHO | ISIG | IEXTEN;
inline constexpr u8 ntty_parity_on_first[] = {N_TTY_CASE_PARITY, 0};
inline constexpr u8 ntty_break_on_last[] = {0, 0, N_TTY_CASE_BREAK};

inline constexpr ntty_case n_tty_cases[] = {
	{"erase_takes_back_one_character", 0, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("abc\x7f\r"), nullptr, NTTY_BYTES("abc\b \b\r\n"),
	 {{64, "ab\n", 3, false}, {64, nullptr, -EAGAIN, false}}},
	{"werase_takes_back_the_last_word_and_its_blank", 0, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("foo bar \x17\n"), nullptr,
	 NTTY_BYTES("foo bar \b \b\b \b\b \b\b \b\r\n"), {{64, "foo \n", 5, false}}},
	{"kill_with_echok_echoes_the_character_and_a_newline", 0, 0, 0, 0, 0, ECHOKERASE, 1, 0,
	 "", NTTY_BYTES("abc\x15xy\n"), nullptr, NTTY_BYTES("abc^U\r\nxy\r\n"),
	 {{64, "xy\n", 3, false}}},
	{"kill_with_echokerase_wipes_the_line_on_screen", 0, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("ab\x15z\n"), nullptr, NTTY_BYTES("ab\b \b\b \bz\r\n"),
	 {{64, "z\n", 2, false}}},
	{"eof_ends_a_line_unechoed_and_alone_reads_as_end_of_file", 0, 0, 0, 0, 0, 0, 1, 0,
	 "", NTTY_BYTES("ab\x04\x04"), nullptr, NTTY_BYTES("ab"),
	 {{64, "ab", 2, false}, {64, nullptr, 0, false}, {64, nullptr, -EAGAIN, false}}},
	{"short_canonical_reads_take_a_line_in_pieces", 0, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("hello\n"), nullptr, NTTY_BYTES("hello\r\n"),
	 {{3, "hel", 3, false}, {64, "lo\n", 3, false}}},
	{"echocaret_shows_and_erases_a_control_character_as_two_columns", 0, 0, 0, 0, 0, 0,
	 1, 0, "", NTTY_BYTES("a\x01\x7f\n"), nullptr, NTTY_BYTES("a^A\b \b\b \b\r\n"),
	 {{64, "a\n", 2, false}}},
	{"without_echocaret_a_control_character_echoes_raw", 0, 0, 0, 0, 0, ECHOCARET, 1, 0,
	 "", NTTY_BYTES("a\x01\n"), nullptr, NTTY_BYTES("a\x01\r\n"), {{64, "a\x01\n", 3, false}}},
	{"a_signal_character_flushes_the_line_and_echoes", 0, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("ab\x03" "cd\n"), nullptr, NTTY_BYTES("ab^Ccd\r\n"), {{64, "cd\n", 3, false}}},
	{"igncr_drops_cr_and_inlcr_maps_nl", IGNCR | INLCR, ICRNL, 0, 0, 0, ICANON, 1, 0, "",
	 NTTY_BYTES("a\rb\n"), nullptr, NTTY_BYTES("ab^M"), {{64, "ab\r", 3, false}}},
	{"tab3_expands_from_the_prompt_column_and_erase_backs_over_it", 0, 0, TAB3, 0, 0, 0,
	 1, 0, "$ ", NTTY_BYTES("\t\x7fx\n"), nullptr,
	 NTTY_BYTES("$       \b\b\b\b\b\bx\r\n"), {{64, "x\n", 2, false}}},
	{"erasing_a_tab_after_text_counts_the_text_columns", 0, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("ab\t\x7f\n"), nullptr, NTTY_BYTES("ab\t\b\b\b\b\b\b\r\n"),
	 {{64, "ab\n", 3, false}}},
	{"without_opost_nl_is_not_mapped", 0, 0, 0, OPOST, 0, 0, 1, 0, "a\nb",
	 NTTY_BYTES("c\n"), nullptr, NTTY_BYTES("a\nbc\n"), {{64, "c\n", 2, false}}},
	{"olcuc_and_onocr_rewrite_output", 0, 0, OLCUC | ONOCR, 0, 0, ECHO, 1, 0, "\rab\r",
	 NTTY_BYTES(""), nullptr, NTTY_BYTES("AB\r"), {{64, nullptr, -EAGAIN, false}}},
	{"parmrk_marks_a_parity_error_and_doubles_0xff", INPCK | PARMRK, ICRNL | IXON, 0, 0,
	 0, NTTY_RAW_LFLAGS, 1, 0, "", NTTY_BYTES("A\xff"), ntty_parity_on_first, NTTY_BYTES(""),
	 {{64, "\xff\x00" "A\xff\xff", 5, false}}},
	{"without_parmrk_a_parity_error_reads_as_nul", INPCK, ICRNL | IXON, 0, 0, 0,
	 NTTY_RAW_LFLAGS, 1, 0, "", NTTY_BYTES("A\xff"), ntty_parity_on_first, NTTY_BYTES(""),
	 {{64, "\x00\xff", 2, false}}},
	{"parmrk_marks_a_break_after_the_data", PARMRK, ICRNL | IXON, 0, 0, 0, NTTY_RAW_LFLAGS,
	 1, 0, "", NTTY_BYTES("ab\x00"), ntty_break_on_last, NTTY_BYTES(""),
	 {{64, "ab\xff\x00\x00", 5, false}}},
	{"ignbrk_drops_a_break", IGNBRK | PARMRK, ICRNL | IXON, 0, 0, 0, NTTY_RAW_LFLAGS, 1, 0,
	 "", NTTY_BYTES("ab\x00"), ntty_break_on_last, NTTY_BYTES(""), {{64, "ab", 2, false}}},
	{"brkint_flushes_what_was_typed", BRKINT, ICRNL | IXON, 0, 0, 0, NTTY_RAW_LFLAGS, 1, 0,
	 "", NTTY_BYTES("ab\x00"), ntty_break_on_last, NTTY_BYTES(""),
	 {{64, nullptr, -EAGAIN, false}}},
	{"vmin_3_returns_everything_buffered", 0, ICRNL | IXON, 0, 0, 0, NTTY_RAW_LFLAGS, 3, 0, "",
	 NTTY_BYTES("abcd"), nullptr, NTTY_BYTES(""),
	 {{64, "abcd", 4, true}, {64, nullptr, -EAGAIN, false}}},
	{"vmin_2_nonblocking_returns_what_is_there", 0, ICRNL | IXON, 0, 0, 0, NTTY_RAW_LFLAGS, 2,
	 0, "", NTTY_BYTES("a"), nullptr, NTTY_BYTES(""), {{64, "a", 1, false}}},
	{"vmin_0_vtime_0_returns_at_once", 0, ICRNL | IXON, 0, 0, 0, NTTY_RAW_LFLAGS, 0, 0, "",
	 NTTY_BYTES(""), nullptr, NTTY_BYTES(""), {{64, nullptr, 0, true}}},
	{"vmin_0_vtime_1_times_out_with_nothing", 0, ICRNL | IXON, 0, 0, 0, NTTY_RAW_LFLAGS, 0, 1,
	 "", NTTY_BYTES(""), nullptr, NTTY_BYTES(""), {{64, nullptr, 0, true}}},
	{"utf8_erase_takes_back_the_whole_character", IMULTIBYTE, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("a\xc3\xa9\x7f\n"), nullptr, NTTY_BYTES("a\xc3\xa9\b \b\r\n"),
	 {{64, "a\n", 2, false}}},
	{"utf8_erase_leaves_a_lone_continuation_byte", IMULTIBYTE, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("\xa9\x7f\n"), nullptr, NTTY_BYTES("\xa9\r\n"), {{64, "\xa9\n", 2, false}}},
	{"lnext_takes_the_next_character_literally", 0, 0, 0, 0, 0, 0, 1, 0, "",
	 NTTY_BYTES("\x16\x7f\n"), nullptr, NTTY_BYTES("^\b^?\r\n"), {{64, "\x7f\n", 2, false}}},
};

#undef NTTY_BYTES

// The settings of a case on top of base (whose control flags and speeds stay): the
// default input, output and local flags and control characters, changed as the case says.
inline termios
n_tty_case_settings(termios t, const ntty_case &c)
{
	const u8 defaults[NCCS] = {0x03, 0x1c, 0x7f, 0x15, 1, 0, 0, 0, 0x11, 0x13, 0x1a, 0,
				   0x12, 0x0f, 0x17, 0x16, 0x04, 0};
	t.c_iflag = (ICRNL | IXON | c.iflag_set) & ~c.iflag_clear;
	t.c_oflag = (OPOST | ONLCR | c.oflag_set) & ~c.oflag_clear;
	t.c_lflag = (ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCARET | ECHOKERASE |
		     c.lflag_set) & ~c.lflag_clear;
	for (int i = 0; i < NCCS; i++)
		t.c_cc[i] = defaults[i];
	t.c_cc[VMIN] = c.vmin;
	t.c_cc[VTIME] = c.vtime;
	return t;
}

} // namespace kernel
