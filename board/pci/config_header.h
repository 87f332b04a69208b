// The standard PCI configuration header: the first 64 bytes of every function's 256-byte
// configuration space, in its two forms (a normal function and a PCI-to-PCI bridge).
//
// The structures are never stored; they fix the layout so that every register offset the
// models use is taken from one place and checked against the standard.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board::pci {

// Header type 0: a normal function.
struct type0_header {
	uint16_t vendor_id;
	uint16_t device_id;
	uint16_t command;
	uint16_t status;
	uint8_t revision;
	uint8_t class_code[3];		// programming interface, subclass, base class
	uint8_t cache_line_size;
	uint8_t latency_timer;
	uint8_t header_type;		// bit 7: multifunction device
	uint8_t bist;
	uint32_t bar[6];
	uint32_t cardbus_cis;
	uint16_t subsystem_vendor_id;
	uint16_t subsystem_id;
	uint32_t rom_address;
	uint8_t capabilities;		// offset of the first capability
	uint8_t reserved[7];
	uint8_t interrupt_line;
	uint8_t interrupt_pin;		// 1-4: INTA-INTD, 0: none
	uint8_t min_grant;
	uint8_t max_latency;
};

// Header type 1: a PCI-to-PCI bridge.
struct type1_header {
	uint16_t vendor_id;
	uint16_t device_id;
	uint16_t command;
	uint16_t status;
	uint8_t revision;
	uint8_t class_code[3];
	uint8_t cache_line_size;
	uint8_t latency_timer;
	uint8_t header_type;
	uint8_t bist;
	uint32_t bar[2];
	uint8_t primary_bus;
	uint8_t secondary_bus;
	uint8_t subordinate_bus;
	uint8_t secondary_latency;
	uint8_t io_base;		// bits 7-4: address bits 15-12; bits 3-0: 1 = 32-bit
	uint8_t io_limit;
	uint16_t secondary_status;
	uint16_t memory_base;		// bits 15-4: address bits 31-20
	uint16_t memory_limit;
	uint16_t prefetch_base;
	uint16_t prefetch_limit;
	uint32_t prefetch_base_upper;
	uint32_t prefetch_limit_upper;
	uint16_t io_base_upper;		// address bits 31-16
	uint16_t io_limit_upper;
	uint8_t capabilities;
	uint8_t reserved[3];
	uint32_t rom_address;
	uint8_t interrupt_line;
	uint8_t interrupt_pin;
	uint16_t bridge_control;
};

static_assert(sizeof(type0_header) == 64 && sizeof(type1_header) == 64);
static_assert(offsetof(type0_header, command) == 0x04 && offsetof(type0_header, status) == 0x06);
static_assert(offsetof(type0_header, class_code) == 0x09);
static_assert(offsetof(type0_header, header_type) == 0x0e);
static_assert(offsetof(type0_header, bar) == 0x10 && offsetof(type0_header, cardbus_cis) == 0x28);
static_assert(offsetof(type0_header, subsystem_vendor_id) == 0x2c);
static_assert(offsetof(type0_header, rom_address) == 0x30);
static_assert(offsetof(type0_header, capabilities) == 0x34);
static_assert(offsetof(type0_header, interrupt_line) == 0x3c);
static_assert(offsetof(type0_header, interrupt_pin) == 0x3d);
static_assert(offsetof(type1_header, primary_bus) == 0x18);
static_assert(offsetof(type1_header, io_base) == 0x1c && offsetof(type1_header, io_limit) == 0x1d);
static_assert(offsetof(type1_header, memory_base) == 0x20);
static_assert(offsetof(type1_header, prefetch_base) == 0x24);
static_assert(offsetof(type1_header, prefetch_base_upper) == 0x28);
static_assert(offsetof(type1_header, prefetch_limit_upper) == 0x2c);
static_assert(offsetof(type1_header, io_base_upper) == 0x30);
static_assert(offsetof(type1_header, capabilities) == 0x34);
static_assert(offsetof(type1_header, rom_address) == 0x38);
static_assert(offsetof(type1_header, bridge_control) == 0x3e);

// Register offsets, shared by both forms where they coincide.
namespace reg {
constexpr uint32_t vendor_id = offsetof(type0_header, vendor_id);
constexpr uint32_t device_id = offsetof(type0_header, device_id);
constexpr uint32_t command = offsetof(type0_header, command);
constexpr uint32_t status = offsetof(type0_header, status);
constexpr uint32_t revision = offsetof(type0_header, revision);
constexpr uint32_t class_code = offsetof(type0_header, class_code);
constexpr uint32_t cache_line_size = offsetof(type0_header, cache_line_size);
constexpr uint32_t latency_timer = offsetof(type0_header, latency_timer);
constexpr uint32_t header_type = offsetof(type0_header, header_type);
constexpr uint32_t bar0 = offsetof(type0_header, bar);
constexpr uint32_t subsystem_vendor_id = offsetof(type0_header, subsystem_vendor_id);
constexpr uint32_t capabilities = offsetof(type0_header, capabilities);
constexpr uint32_t rom_address = offsetof(type0_header, rom_address);
constexpr uint32_t interrupt_line = offsetof(type0_header, interrupt_line);
constexpr uint32_t interrupt_pin = offsetof(type0_header, interrupt_pin);
constexpr uint32_t primary_bus = offsetof(type1_header, primary_bus);
constexpr uint32_t secondary_bus = offsetof(type1_header, secondary_bus);
constexpr uint32_t subordinate_bus = offsetof(type1_header, subordinate_bus);
constexpr uint32_t secondary_latency = offsetof(type1_header, secondary_latency);
constexpr uint32_t io_base = offsetof(type1_header, io_base);
constexpr uint32_t io_limit = offsetof(type1_header, io_limit);
constexpr uint32_t memory_base = offsetof(type1_header, memory_base);
constexpr uint32_t memory_limit = offsetof(type1_header, memory_limit);
constexpr uint32_t prefetch_base = offsetof(type1_header, prefetch_base);
constexpr uint32_t prefetch_limit = offsetof(type1_header, prefetch_limit);
constexpr uint32_t io_base_upper = offsetof(type1_header, io_base_upper);
constexpr uint32_t io_limit_upper = offsetof(type1_header, io_limit_upper);
constexpr uint32_t bridge_control = offsetof(type1_header, bridge_control);
constexpr uint32_t first_capability = sizeof(type0_header);	// device-specific space
constexpr uint32_t space_size = 256;
} // namespace reg

// Command register bits.
namespace command {
constexpr uint16_t io = 1 << 0;
constexpr uint16_t memory = 1 << 1;
constexpr uint16_t master = 1 << 2;
constexpr uint16_t parity = 1 << 6;
constexpr uint16_t serr = 1 << 8;
constexpr uint16_t intx_disable = 1 << 10;
constexpr uint16_t writable = io | memory | master | parity | serr | intx_disable;
} // namespace command

// Status register bits.
namespace status {
constexpr uint16_t interrupt = 1 << 3;
constexpr uint16_t capability_list = 1 << 4;
constexpr uint16_t write_one_to_clear = 0xf900;	// the error bits
} // namespace status

constexpr uint8_t header_multifunction = 0x80;

} // namespace board::pci
