// Writing and reading recordings (see recording.h).
#include "recording.h"

#include <cerrno>
#include <cstring>

namespace board {

namespace {

constexpr char magic[8] = {'V', 'E', 'M', 'L', 'O', 'R', 'E', 'C'};
constexpr uint32_t version = 1;
constexpr size_t entry_header_size = 16;
constexpr uint32_t max_entry = 1u << 20;	// far above any frame or command

// Writes byte by byte, so the file is little-endian on any host: 0x01020304 is stored as 04 03 02
// 01.
void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = uint8_t(v >> (8 * i));
}

uint32_t
get32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool
write_block(std::FILE *f, const void *data, size_t len)
{
	uint8_t n[4];
	put32(n, uint32_t(len));
	// An empty block is just its length. fwrite with a size of 0 returns 0, which would look like
	// a failure here.
	return std::fwrite(n, 4, 1, f) == 1 && (!len || std::fwrite(data, len, 1, f) == 1);
}

bool
read_block(std::FILE *f, std::vector<uint8_t> &out, uint32_t max)
{
	uint8_t n[4];
	// The length comes from the file, so it is checked against max before memory is allocated for
	// it.
	if (std::fread(n, 4, 1, f) != 1 || get32(n) > max)
		return false;
	out.resize(get32(n));
	return out.empty() || std::fread(out.data(), out.size(), 1, f) == 1;
}

} // namespace

std::unique_ptr<recorder>
recorder::create(const std::string &path, const std::string &settings,
		 const std::vector<uint8_t> &flash, std::string &error)
{
	std::FILE *f = std::fopen(path.c_str(), "wb");
	if (!f) {
		error = path + ": " + std::strerror(errno);
		return nullptr;
	}
	uint8_t v[4];
	put32(v, version);
	// The flush brings a write error, such as a full disk, to light here instead of at the first
	// entry.
	if (std::fwrite(magic, sizeof magic, 1, f) != 1 || std::fwrite(v, 4, 1, f) != 1 ||
	    !write_block(f, settings.data(), settings.size()) ||
	    !write_block(f, flash.data(), flash.size()) || std::fflush(f) != 0) {
		error = path + ": " + std::strerror(errno);
		std::fclose(f);
		return nullptr;
	}
	return std::unique_ptr<recorder>(new recorder(f));
}

recorder::~recorder()
{
	std::fclose(file);
}

void
recorder::add(record_kind kind, uint8_t port, const void *data, size_t len)
{
	// After a failed write the file may end inside an entry, and anything added behind it would be
	// read at the wrong offset.
	if (write_failed)
		return;
	uint64_t cycle = now ? now() : 0;
	// Zeroing the header also fills bytes 10 and 11, the u16 0 of the file layout.
	uint8_t h[entry_header_size] = {};
	put32(h, uint32_t(cycle));
	put32(h + 4, uint32_t(cycle >> 32));
	h[8] = uint8_t(kind);
	h[9] = port;
	put32(h + 12, uint32_t(len));
	if (std::fwrite(h, sizeof h, 1, file) != 1 || (len && std::fwrite(data, len, 1, file) != 1) ||
	    std::fflush(file) != 0)
		write_failed = true;
}

bool
read_recording(const std::string &path, recording &out, std::string &error)
{
	std::FILE *f = std::fopen(path.c_str(), "rb");
	if (!f) {
		error = path + ": " + std::strerror(errno);
		return false;
	}
	char m[sizeof magic];
	uint8_t v[4];
	std::vector<uint8_t> settings;
	// The checks run in file order and stop at the first failure. Settings may take up to 1 MiB,
	// the flash contents up to 64 MiB.
	bool ok = std::fread(m, sizeof m, 1, f) == 1 && std::memcmp(m, magic, sizeof m) == 0 &&
		  std::fread(v, 4, 1, f) == 1 && get32(v) == version &&
		  read_block(f, settings, max_entry) && read_block(f, out.flash, 64u << 20);
	if (!ok) {
		std::fclose(f);
		error = path + ": not a board recording of version 1";
		return false;
	}
	out.settings.assign(settings.begin(), settings.end());
	out.entries.clear();
	for (;;) {
		uint8_t h[entry_header_size];
		// Both the normal end of the file and a header cut short end the loop here, and both count
		// as success.
		if (std::fread(h, sizeof h, 1, f) != 1)
			break;
		uint32_t len = get32(h + 12);
		if (len > max_entry)
			break;
		record_entry e{get32(h) | uint64_t(get32(h + 4)) << 32, record_kind(h[8]), h[9],
			       std::vector<uint8_t>(len)};
		if (len && std::fread(e.data.data(), len, 1, f) != 1)
			break;	// cut short by a killed board: the entries before it stand
		out.entries.push_back(std::move(e));
	}
	std::fclose(f);
	return true;
}

} // namespace board
