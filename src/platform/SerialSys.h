#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ResultCode.h"

// The serial operations behind SerialPort, one entry each, so that the port's own rules
// (the order of its steps, errorCount, the transfer limit) are written once and a test
// can make any step fail. Each platform's file carries the operations out with its own
// calls and gives its own failures the port's codes.
namespace sys {

// The most bytes one Read or Write moves.
constexpr uint32_t PORT_TRANSFER_LIMIT = 2048;

// One port's record: the open device and whatever its transfers need. Made once per
// SerialPort, so that neither an open nor a transfer allocates; like any allocation
// the making throws std::bad_alloc when memory runs out.
struct Port;
Port* CreatePort();
void DestroyPort(Port* port);

struct SerialApi {
    // Opens the device file for reading and writing, held by no one else: 0;
    // ZOBA_DI_PortAccessDenied where another holder has it or access is refused;
    // ZOBA_DI_PortOpenFailed otherwise.
    ResultCode (*Open)(Port* port, const char* path);
    // The driver's write time-out and the line at 115200 baud, 8 data bits, no parity,
    // one stop bit, no hardware flow control; every other setting as the driver has it.
    // 0, or the code of the step that failed: ZOBA_DI_PortGetTimeoutsFailed,
    // ZOBA_DI_PortSetTimeoutsFailed, ZOBA_DI_PortGetStateFailed,
    // ZOBA_DI_PortSetStateFailed.
    ResultCode (*Configure)(Port* port);
    // Asks the driver to pass received bytes on at once rather than after a latency
    // timer (USB serial adapters hold them up to 16 ms). True only when this turned the
    // mode on: false where the driver cannot, and where it was on already.
    bool (*SetLowLatency)(Port* port);
    // Turns the mode off again. The driver keeps it after the port is closed (and with
    // it an adapter's latency timer), so a port is left as it was found.
    void (*ClearLowLatency)(Port* port);
    // Discards what both driver buffers hold, without aborting transfers in progress.
    void (*Purge)(Port* port);
    // The bytes received and not yet read, and those written and not yet sent; false
    // when the driver cannot tell (the device is gone).
    bool (*QueryQueues)(Port* port, uint32_t* inQueue, uint32_t* outQueue);
    // Whatever the transfers need beyond the open device: 0, ZOBA_DI_PortReadEventFailed
    // or ZOBA_DI_PortWriteEventFailed.
    ResultCode (*PrepareTransfers)(Port* port);
    // Reads up to `count` bytes into `buffer`, waiting at most `waitMs` for them: 0 with
    // the count read (0 for a count of 0); ZOBA_DI_PortReadTimeout when the read has not
    // ended within the wait; ZOBA_DI_PortReadFailed when it failed. A read that outlives
    // its wait stays the port's until a later Read collects its bytes (with any count):
    // meanwhile ReadInProgress is true, and no other read starts.
    ResultCode (*Read)(Port* port, uint8_t* buffer, uint32_t count, uint32_t waitMs,
                       uint32_t* bytesRead);
    bool (*ReadInProgress)(Port* port);
    // Writes `count` bytes from `bytes`, which stay untouched until the write has ended,
    // waiting at most `waitMs`: 0; ZOBA_DI_PortWriteFailed when the write was refused;
    // ZOBA_DI_PortWriteTimeout when it has not ended within the wait;
    // ZOBA_DI_PortWriteResultFailed when it failed; ZOBA_DI_PortWriteIncomplete when
    // fewer bytes went out. A write that outlives its wait keeps WriteInProgress true
    // until it has ended.
    ResultCode (*Write)(Port* port, const uint8_t* bytes, uint32_t count, uint32_t waitMs);
    bool (*WriteInProgress)(Port* port);
    // Ends the transfers still in progress and releases whatever Open and
    // PrepareTransfers took, also after either failed half-way. Nothing on a closed port.
    void (*Close)(Port* port);
};

// The operations in use; tests may replace entries and must restore them.
SerialApi& Serial();
const SerialApi& RealSerial();

// The device path of a COM port number, always NUL-terminated within capacity.
void BuildPortPath(int32_t portNumber, char* path, size_t capacity);

} // namespace sys
