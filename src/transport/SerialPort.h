#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/ResultCode.h"
#include "platform/SerialSys.h"

constexpr uint32_t PORT_TRANSFER_LIMIT = 2048;
constexpr uint32_t PORT_READ_WAIT_MS = 5;
constexpr uint32_t PORT_WRITE_WAIT_MS = 10;
constexpr uint32_t PORT_ERROR_COUNT_LIMIT = 65535;

// One COM port at 115200 baud, 8N1, opened for overlapped I/O. Reads take only what
// the driver already holds; writes go out of `writeBuffer` with a short wait.
class SerialPort {
public:
    explicit SerialPort(int32_t portNumber);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    ResultCode Open();
    void Close();
    bool IsOpen() const;
    ResultCode QueryQueues(uint32_t* inQueue, uint32_t* outQueue);
    ResultCode Purge();
    // `buffer` holds at least PORT_TRANSFER_LIMIT bytes.
    ResultCode Read(uint8_t* buffer, uint32_t* bytesRead);
    ResultCode Write(const uint8_t* bytes, uint32_t count);
    ResultCode Write(const std::vector<uint8_t>& message);
    uint32_t GetErrorCount() const { return errorCount.load(); }

private:
    void CountStatusFailure();
    bool FinishPendingRead(uint8_t* buffer, uint32_t* bytesRead);
    bool WriteStillPending();

    int32_t portNumber;
    sys::Port* handle; // null while closed
    // Made with the port and kept until it goes, so that no transfer allocates; the
    // two blocks are in it.
    sys::PortRecords* records;
    sys::AsyncBlock* writeOverlapped;
    sys::AsyncBlock* readOverlapped;
    std::atomic<uint32_t> errorCount;
    uint8_t writeBuffer[PORT_TRANSFER_LIMIT];
    // A read lands here, not in the caller's buffer, so that one still in progress
    // after Read has returned never writes into memory the port does not own.
    uint8_t readBuffer[PORT_TRANSFER_LIMIT];
    bool readPending;
    bool writePending;
    // The open turned the driver's low-latency mode on, so the close turns it off.
    bool lowLatencyTurnedOn;
};
