/*
 * Builds the request for each device command, runs it through Transact and unpacks the reply,
 * which lands in the client's shared responseBuffer or wordBuffer with its size in responseLength.
 * The next command overwrites these, so a reply has to be used before another request starts, and
 * commands on one client have to run one at a time. Word values travel as little-endian 32-bit
 * numbers in both directions. State commands go one step further: their replies are folded into
 * deviceState, where the flags stay until a later command clears them.
 */
#include "Commands.h"

#include <cstdio>
#include <cstring>

#include "KXClient.h"
#include "base/ZobAssert.h"

namespace {

// A length that the encoder refuses before reading any data, for requests whose
// byte length does not fit into one frame (or into 16 bits at all).
constexpr uint16_t UNSENDABLE_LENGTH = 0xFFFF;

void StoreLittleEndian32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Copies a text reply (length high byte first, then the text) into a terminated
// field, taking no more than was received and what fits with the terminator.
void CopyTextReply(const uint8_t* data, uint32_t count, char* field, uint32_t fieldSize) {
    // A reply too short to hold its length bytes leaves this at 0, so the field becomes an empty
    // string rather than keeping its old text.
    uint32_t length = 0;
    if (count >= 2) {
        length = static_cast<uint32_t>(data[0]) << 8 | data[1];
        // The announced length is only an upper bound: if it says 9 but count is 5, the 3 text
        // bytes that arrived are copied. The next line then keeps room for the terminator, so
        // fieldSize must be at least 1.
        length = length < count - 2 ? length : count - 2;
        length = length < fieldSize - 1 ? length : fieldSize - 1;
        std::memcpy(field, data + 2, length);
    }
    field[length] = '\0';
}

} // namespace

// Missing high bytes count as zero: the bytes 34 12 give 0x1234, and a count of 0 gives 0 without
// reading anything.
uint32_t zv::DecodeResponseValue(const uint8_t* bytes, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        // The cast comes before the shift because a plain byte would be promoted to signed int,
        // where a shift by 24 can reach the sign bit.
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

ResultCode KXClient::GetDeviceInfo(uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    const ResultCode r = Transact(CMD_GET_DEVICE_INFO, nullptr, 0, responseBuffer,
                                  RESPONSE_BUFFER_SIZE, &responseLength, TIMEOUT_DEFAULT_MS);
    // Transact zeroes responseLength before it does anything else, so after a failure n is 0: the
    // caller's buffer stays untouched and the count says 0.
    const uint32_t n = responseLength < capacity ? responseLength : capacity;
    *count = n;
    if (n != 0) {
        std::memcpy(buffer, responseBuffer, n);
    }
    return r;
}

ResultCode KXClient::ReadCalibrationSector(uint8_t* buffer) {
    const ResultCode r = Transact(CMD_READ_CALIBRATION, nullptr, 0, responseBuffer,
                                  RESPONSE_BUFFER_SIZE, &responseLength, TIMEOUT_CALIBRATION_MS);
    if (r != ZOBA_DI_OK) {
        return r;
    }
    // Transact accepts a reply with any amount of data, so the exact size is enforced here. The
    // caller's buffer is written only with a complete sector and must have room for one.
    if (responseLength != CALIBRATION_SECTOR_SIZE) {
        return ZOBA_DI_BadCalibrationLength;
    }
    std::memcpy(buffer, responseBuffer, CALIBRATION_SECTOR_SIZE);
    return ZOBA_DI_OK;
}

ResultCode KXClient::WriteCalibrationSector(const uint8_t* buffer) {
    return Transact(CMD_WRITE_CALIBRATION, buffer, CALIBRATION_SECTOR_SIZE, responseBuffer,
                    RESPONSE_BUFFER_SIZE, &responseLength, TIMEOUT_CALIBRATION_MS);
}

ResultCode KXClient::GetWords(uint16_t command, int32_t* words, uint32_t capacity,
                              uint32_t* count) {
    // The raw reply is received into wordBuffer and then decoded byte by byte, which makes the
    // result independent of the host's byte order.
    auto* bytes = reinterpret_cast<uint8_t*>(wordBuffer);
    const ResultCode r = Transact(command, nullptr, 0, bytes, sizeof wordBuffer, &responseLength,
                                  TIMEOUT_DEFAULT_MS);
    // Only whole words count: 10 received bytes give 2 words and the last 2 bytes are dropped.
    // After a failure this is 0, so no word is written.
    const uint32_t received = responseLength / 4;
    const uint32_t n = received < capacity ? received : capacity;
    for (uint32_t i = 0; i < n; ++i) {
        words[i] = static_cast<int32_t>(zv::DecodeResponseValue(bytes + 4 * i, 4));
    }
    *count = n;
    return r;
}

ResultCode KXClient::GetStatus(int32_t* words, uint32_t capacity, uint32_t* count) {
    return GetWords(CMD_GET_STATUS, words, capacity, count);
}

ResultCode KXClient::GetControl(int32_t* words, uint32_t capacity, uint32_t* count) {
    return GetWords(CMD_GET_CONTROL, words, capacity, count);
}

ResultCode KXClient::GetCurrLimConfig(int32_t* words, uint32_t capacity, uint32_t* count) {
    return GetWords(CMD_GET_CURR_LIM_CONFIG, words, capacity, count);
}

ResultCode KXClient::SetWords(uint16_t command, const int32_t* words, uint32_t count) {
    if (count > SET_WORDS_LIMIT) {
        // Too long for one request: nothing is sent and the wait ends with -701.
        return Transact(command, nullptr, UNSENDABLE_LENGTH, responseBuffer,
                        RESPONSE_BUFFER_SIZE, &responseLength, TIMEOUT_DEFAULT_MS);
    }
    // Sized for the largest count that passes the check above, so that check has to stay ahead of
    // the loop.
    uint8_t payload[SET_WORDS_LIMIT * 4];
    for (uint32_t i = 0; i < count; ++i) {
        StoreLittleEndian32(payload + 4 * i, static_cast<uint32_t>(words[i]));
    }
    // With a count of 0 the request carries no data, and Transact then neither waits out a late
    // answer nor filters an echo.
    return Transact(command, payload, static_cast<uint16_t>(count * 4), responseBuffer,
                    RESPONSE_BUFFER_SIZE, &responseLength, TIMEOUT_DEFAULT_MS);
}

ResultCode KXClient::SetControl(const int32_t* words, uint32_t count) {
    return SetWords(CMD_SET_CONTROL, words, count);
}

ResultCode KXClient::SetCurrLimConfig(const int32_t* words, uint32_t count) {
    return SetWords(CMD_SET_CURR_LIM_CONFIG, words, count);
}

ResultCode KXClient::SetDutyCycle(int32_t value) {
    uint8_t payload[4];
    StoreLittleEndian32(payload, static_cast<uint32_t>(value));
    return Transact(CMD_SET_DUTY_CYCLE, payload, sizeof payload, responseBuffer,
                    RESPONSE_BUFFER_SIZE, &responseLength, TIMEOUT_DEFAULT_MS);
}

ResultCode KXClient::TestRoutine(uint16_t command, uint64_t* value, uint32_t* count,
                                 uint16_t timeoutMs) {
    const ResultCode r = Transact(command, nullptr, 0, responseBuffer, RESPONSE_BUFFER_SIZE,
                                  &responseLength, timeoutMs);
    // On failure both outputs keep what the caller had in them. On success the count is the number
    // of data bytes received, which can be more than the four that are decoded.
    if (r != ZOBA_DI_OK) {
        return r;
    }
    *count = responseLength;
    // The low half at the slot's first four bytes, the zero half at the next four.
    const uint32_t halves[2] = {zv::DecodeResponseValue(responseBuffer, responseLength), 0};
    std::memcpy(value, halves, sizeof halves);
    return ZOBA_DI_OK;
}

ResultCode KXClient::SendStateCommand(uint16_t command, uint16_t timeoutMs, uint32_t clearMask) {
    return SendStateCommand(command, nullptr, 0, timeoutMs, clearMask);
}

ResultCode KXClient::SendStateCommand(uint16_t command, const uint8_t* payload,
                                      uint16_t payloadLength, uint16_t timeoutMs,
                                      uint32_t clearMask) {
    // Cleared before sending, so that if the command fails, the flags in clearMask do not still
    // show an earlier reply. Flags outside the mask survive.
    deviceState.stateFlags &= ~clearMask;
    const ResultCode r = Transact(command, payload, payloadLength, responseBuffer,
                                  RESPONSE_BUFFER_SIZE, &responseLength, timeoutMs);
    if (r != ZOBA_DI_OK) {
        return r;
    }
    // Reached only for an answer with the right command code and a zero status, so a flag set
    // there stands for an accepted command.
    RecordStateReply(command);
    return ZOBA_DI_OK;
}

void KXClient::RecordStateReply(uint16_t command) {
    const uint32_t n = responseLength;
    const uint8_t* d = responseBuffer;
    uint32_t& flags = deviceState.stateFlags;
    switch (command) {
    // These replies change no state, but they need a case to stay out of the diagnostic in
    // default. A new state command needs one as well.
    case CMD_CODE_63:
    case CMD_GET_DEVICE_INFO:
        break;
    case CMD_BL_SEND_FLASH:
        flags |= DSF_FLASH_SENT;
        break;
    case CMD_BL_VALIDATE:
        // The verdict in the first byte counts only if a second byte came with it. A reply of 01
        // 02 05 sets all three validate flags and stores minimum version high 2, low 5; 00 02 sets
        // just DSF_VALIDATE_REPLY.
        if (n >= 2) {
            if (d[0] != 0) {
                flags |= DSF_APP_VALID;
            }
            flags |= DSF_VALIDATE_REPLY;
        }
        if (n >= 3) {
            deviceState.minAppVersionHigh = d[1];
            deviceState.minAppVersionLow = d[2];
            flags |= DSF_MIN_VERSION;
        }
        break;
    case CMD_BL_ERASE:
        flags |= DSF_ERASED;
        break;
    case CMD_BL_RUN_APP:
        flags |= DSF_APP_STARTED;
        break;
    case CMD_BL_ENTER:
        flags |= DSF_BL_ENTERED;
        break;
    case CMD_QUERY_MODE:
        // DSF_MODE_REPLY tells a reported zero from no report: a lone 00 sets it without
        // DSF_APP_RUNNING, while an empty reply sets neither. The reply 01 03 sets all four mode
        // flags.
        if (n >= 1) {
            if (d[0] != 0) {
                flags |= DSF_APP_RUNNING;
            }
            flags |= DSF_MODE_REPLY;
        }
        if (n >= 2) {
            if (d[1] & 0x01) {
                flags |= DSF_MODE_BYTE1_BIT0;
            }
            if (d[1] & 0x02) {
                flags |= DSF_MODE_BYTE1_BIT1;
            }
        }
        break;
    case CMD_CODE_189:
        flags |= DSF_ACK_189;
        break;
    case CMD_CODE_199:
        flags |= DSF_ACK_199;
        break;
    case CMD_GET_TEXT_A:
        // Set even when the text turns out empty, so the flag means that a reply came, not that
        // textA has content.
        flags |= DSF_TEXT_A;
        CopyTextReply(d, n, deviceState.textA, sizeof deviceState.textA);
        break;
    case CMD_GET_TEXT_B:
        flags |= DSF_TEXT_B;
        CopyTextReply(d, n, deviceState.textB, sizeof deviceState.textB);
        break;
    default:
        zv::ZobAssertPrint("0", "KXClient", zv::ZOB_LINE_UNEXPECTED_STATE_REPLY);
        std::printf("Unexpected d0: %x\n", static_cast<unsigned>(d[0]));
        std::fflush(stdout);
        break;
    }
}
