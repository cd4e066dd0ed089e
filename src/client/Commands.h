#pragma once

#include <cstdint>

#include "zavurudiv.h"

// Command codes; a request sends the code high byte first. The device's whole command
// set is kept, with the reply handling each state command has, although no export sends
// 63, 189, 199, 200 or 202 (nor reads textA and textB): a host built on the client can
// send them, and the fuzzers drive every reply path through them. The "Unexpected d0"
// branch of that handling is reached only by a code outside the set.
enum : uint16_t {
    CMD_CODE_63 = 63,
    CMD_GET_DEVICE_INFO = 176,
    CMD_BL_SEND_FLASH = 177,
    CMD_BL_VALIDATE = 181,
    CMD_BL_ERASE = 183,
    CMD_BL_RUN_APP = 184,
    CMD_BL_ENTER = 185,
    CMD_QUERY_MODE = 187,
    CMD_CODE_189 = 189,
    CMD_READ_CALIBRATION = 192,
    CMD_WRITE_CALIBRATION = 193,
    CMD_CODE_199 = 199,
    CMD_GET_TEXT_A = 200,
    CMD_GET_TEXT_B = 202,
    CMD_SET_DUTY_CYCLE = 256,
    CMD_GET_STATUS = 257,
    CMD_GET_CONTROL = 258,
    CMD_SET_CONTROL = 259,
    CMD_GET_CURR_LIM_CONFIG = 261,
    CMD_SET_CURR_LIM_CONFIG = 262,
};

// Bits of stateFlags: what the device answered to the state commands.
enum : uint32_t {
    DSF_BL_ENTERED = 0x00002,
    DSF_ERASED = 0x00004,
    DSF_FLASH_SENT = 0x00008,
    DSF_VALIDATE_REPLY = 0x00010,
    DSF_APP_VALID = 0x00020,
    DSF_APP_STARTED = 0x00040,
    DSF_MODE_REPLY = 0x00080,
    DSF_APP_RUNNING = 0x00100,
    DSF_ACK_189 = 0x00200,
    DSF_MIN_VERSION = 0x00400,
    DSF_MODE_BYTE1_BIT0 = 0x00800,
    DSF_TEXT_A = 0x01000,
    DSF_TEXT_B = 0x02000,
    DSF_ACK_199 = 0x04000,
    DSF_MODE_BYTE1_BIT1 = 0x10000,
};

constexpr uint16_t TIMEOUT_DEFAULT_MS = 100;
constexpr uint16_t TIMEOUT_CALIBRATION_MS = 200;
constexpr uint32_t CALIBRATION_SECTOR_SIZE = ZAVURUDIV_CALIBRATION_SIZE;
// Words of a set command that still fit into one request of fewer than 1900 bytes.
constexpr uint32_t SET_WORDS_LIMIT = ZAVURUDIV_MAX_SENT_WORDS;

// The first up to four bytes as an unsigned little-endian number.
namespace zv {
uint32_t DecodeResponseValue(const uint8_t* bytes, uint32_t count);
} // namespace zv
