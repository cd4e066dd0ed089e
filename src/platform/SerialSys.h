#pragma once

#include <cstddef>
#include <cstdint>

// The system calls behind SerialPort, one entry per call it makes, so that the
// port's rules are written once and tests can make any single call fail.
namespace sys {

// Room for the platform's own records (an OVERLAPPED block, a DCB, termios) inside
// the portable class, checked by static_assert in each platform file.
struct AsyncBlock {
    alignas(8) unsigned char raw[48];
    void* event; // auto-reset completion event; null while the port is closed
};
struct LineSettings {
    alignas(8) unsigned char raw[96];
};
struct PortTimeouts {
    alignas(8) unsigned char raw[32];
};

extern void* const INVALID_PORT_HANDLE;

enum : uint32_t {
    ERROR_CODE_ACCESS_DENIED = 5,
    ERROR_CODE_IO_PENDING = 997,
    ERROR_CODE_IO_INCOMPLETE = 996,
};

struct SerialApi {
    // Opens for overlapped reading and writing with no sharing; INVALID_PORT_HANDLE
    // and the error code on failure.
    void* (*CreateFile)(const char* path, uint32_t* lastError);
    bool (*GetTimeouts)(void* handle, PortTimeouts* timeouts);
    bool (*SetTimeouts)(void* handle, const PortTimeouts* timeouts);
    bool (*GetState)(void* handle, LineSettings* settings);
    bool (*SetState)(void* handle, const LineSettings* settings);
    // Asks the driver to pass received bytes on at once rather than after a latency
    // timer (USB serial adapters hold them up to 16 ms); false where it cannot.
    bool (*SetLowLatency)(void* handle);
    // Discards both driver buffers without aborting pending operations.
    bool (*Purge)(void* handle);
    bool (*ClearError)(void* handle, uint32_t* inQueue, uint32_t* outQueue);
    void* (*CreateIoEvent)();
    void (*CloseIoEvent)(void* event);
    // Start an overlapped transfer; false with the error code when it did not
    // complete at once (ERROR_CODE_IO_PENDING while it is in progress).
    bool (*ReadFile)(void* handle, uint8_t* buffer, uint32_t count, AsyncBlock* block,
                     uint32_t* lastError);
    bool (*WriteFile)(void* handle, const uint8_t* buffer, uint32_t count, AsyncBlock* block,
                      uint32_t* lastError);
    // True when the block's completion event is signalled within the time-out.
    bool (*WaitIo)(AsyncBlock* block, uint32_t timeoutMs);
    // The result of a finished transfer without waiting; false with
    // ERROR_CODE_IO_INCOMPLETE while it is still in progress.
    bool (*GetResult)(void* handle, AsyncBlock* block, uint32_t* bytes, uint32_t* lastError);
    // Cancels the block's transfer and waits until the system no longer uses it.
    void (*CancelAndWait)(void* handle, AsyncBlock* block);
    void (*CloseFile)(void* handle);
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
