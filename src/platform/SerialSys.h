#pragma once

#include <cstddef>
#include <cstdint>

// The system calls behind SerialPort, one entry per call it makes, so that the
// port's rules are written once and tests can make any single call fail. As in
// Sync.h, the types are defined only by the platform's own files; a null Port or
// IoEvent means "none".
namespace sys {

struct Port;
// The auto-reset event that a transfer signals when it completes.
struct IoEvent;
// One transfer's record (an OVERLAPPED block) with its completion event.
struct AsyncBlock;
// The line's settings (a DCB, termios) and its driver time-outs.
struct LineSettings;
struct PortTimeouts;

// Everything of the platform's that one SerialPort keeps: its read and its write
// block, and the settings and time-outs that an open reads, changes and writes back.
// Made once per SerialPort, so that no transfer allocates; like any allocation the
// making throws std::bad_alloc when memory runs out.
struct PortRecords;
PortRecords* CreatePortRecords();
void DestroyPortRecords(PortRecords* records);
AsyncBlock* ReadBlock(PortRecords* records);
AsyncBlock* WriteBlock(PortRecords* records);
LineSettings* Settings(PortRecords* records);
PortTimeouts* Timeouts(PortRecords* records);

// The event the block's transfers signal; null until one is set.
IoEvent* BlockEvent(const AsyncBlock* block);
void SetBlockEvent(AsyncBlock* block, IoEvent* event);

enum : uint32_t {
    ERROR_CODE_ACCESS_DENIED = 5,
    ERROR_CODE_IO_PENDING = 997,
    ERROR_CODE_IO_INCOMPLETE = 996,
};

struct SerialApi {
    // Opens for overlapped reading and writing with no sharing; null and the error
    // code on failure.
    Port* (*CreateFile)(const char* path, uint32_t* lastError);
    bool (*GetTimeouts)(Port* port, PortTimeouts* timeouts);
    bool (*SetTimeouts)(Port* port, const PortTimeouts* timeouts);
    bool (*GetState)(Port* port, LineSettings* settings);
    bool (*SetState)(Port* port, const LineSettings* settings);
    // Asks the driver to pass received bytes on at once rather than after a latency
    // timer (USB serial adapters hold them up to 16 ms). True only when this turned the
    // mode on: false where the driver cannot, and where it was on already.
    bool (*SetLowLatency)(Port* port);
    // Turns the mode off again. The driver keeps it after the port is closed (and with
    // it an adapter's latency timer), so a port is left as it was found.
    void (*ClearLowLatency)(Port* port);
    // Discards both driver buffers without aborting pending operations.
    bool (*Purge)(Port* port);
    bool (*ClearError)(Port* port, uint32_t* inQueue, uint32_t* outQueue);
    // Null on failure.
    IoEvent* (*CreateIoEvent)();
    void (*CloseIoEvent)(IoEvent* event);
    // Start an overlapped transfer; false with the error code when it did not
    // complete at once (ERROR_CODE_IO_PENDING while it is in progress).
    bool (*ReadFile)(Port* port, uint8_t* buffer, uint32_t count, AsyncBlock* block,
                     uint32_t* lastError);
    bool (*WriteFile)(Port* port, const uint8_t* buffer, uint32_t count, AsyncBlock* block,
                      uint32_t* lastError);
    // True when the block's completion event is signalled within the time-out.
    bool (*WaitIo)(AsyncBlock* block, uint32_t timeoutMs);
    // The result of a finished transfer without waiting; false with
    // ERROR_CODE_IO_INCOMPLETE while it is still in progress.
    bool (*GetResult)(Port* port, AsyncBlock* block, uint32_t* bytes, uint32_t* lastError);
    // Cancels the block's transfer and waits until the system no longer uses it.
    void (*CancelAndWait)(Port* port, AsyncBlock* block);
    void (*CloseFile)(Port* port);
};

// The calls in use; tests may replace entries and must restore them.
SerialApi& Serial();
const SerialApi& RealSerial();

// The device path of a COM port number, always NUL-terminated within capacity.
void BuildPortPath(int32_t portNumber, char* path, size_t capacity);

// The line settings of the port: the write time-outs and the six DCB fields it sets.
void ApplyWriteTimeouts(PortTimeouts* timeouts);
void ApplyLineSettings(LineSettings* settings);

} // namespace sys
