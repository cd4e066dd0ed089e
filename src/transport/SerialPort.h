#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/ResultCode.h"
#include "platform/SerialSys.h"

using sys::PORT_TRANSFER_LIMIT;
constexpr uint32_t PORT_READ_WAIT_MS = 5;
constexpr uint32_t PORT_WRITE_WAIT_MS = 10;
constexpr uint32_t PORT_ERROR_COUNT_LIMIT = 65535;

// One COM port at 115200 baud, 8N1. Reads take only what the driver already holds;
// writes go out of `writeBuffer` with a short wait.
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
    // A read that outlived its wait: the next Read collects it.
    bool ReadPending() const { return sys::Serial().ReadInProgress(port); }

private:
    void CountStatusFailure();

    int32_t portNumber;
    // Made with the object and kept until it goes, so that no open or transfer allocates.
    sys::Port* port;
    bool open;
    std::atomic<uint32_t> errorCount;
    // The system may still read from here after a Write that ran out of its wait.
    uint8_t writeBuffer[PORT_TRANSFER_LIMIT];
    bool lowLatencyTurnedOn;
};
