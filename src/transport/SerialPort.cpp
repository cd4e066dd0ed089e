/*
 * Drives one serial port through the platform's SerialApi. Open configures the port, empties it
 * and prepares transfers, and undoes everything if a step fails. Read and Write first ask for the
 * driver's queue sizes, which also keeps the failure count, and Write sends from the port's own
 * buffer because a transfer can outlast the call.
 */
#include "SerialPort.h"

#include <cstring>

namespace {

constexpr size_t PORT_PATH_CAPACITY = 260;

} // namespace

SerialPort::SerialPort(int32_t number)
    : portNumber(number), port(sys::CreatePort()), open(false), errorCount(0), writeBuffer(),
      lowLatencyTurnedOn(false) {}

SerialPort::~SerialPort() {
    Close();
    sys::DestroyPort(port);
}

bool SerialPort::IsOpen() const {
    return open;
}

ResultCode SerialPort::Open() {
    if (IsOpen()) {
        return ZOBA_DI_OK;
    }
    char path[PORT_PATH_CAPACITY];
    sys::BuildPortPath(portNumber, path, sizeof path);
    errorCount = 0;

    const sys::SerialApi& api = sys::Serial();
    ResultCode code = api.Open(port, path);
    // Set from the open step alone; a later failure reaches Close, which clears it again.
    open = code == ZOBA_DI_OK;
    if (code == ZOBA_DI_OK) {
        code = api.Configure(port);
    }
    if (code == ZOBA_DI_OK) {
        // Only a gain where the driver has the mode: a port without it opens as before.
        lowLatencyTurnedOn = api.SetLowLatency(port);
    }
    if (code == ZOBA_DI_OK) {
        code = Purge();
    }
    if (code == ZOBA_DI_OK) {
        code = api.PrepareTransfers(port);
    }
    if (code != ZOBA_DI_OK) {
        Close();
    }
    return code;
}

void SerialPort::Close() {
    const sys::SerialApi& api = sys::Serial();
    // Only a mode this object turned on is cleared, and while the port is still open.
    if (lowLatencyTurnedOn) {
        api.ClearLowLatency(port);
    }
    lowLatencyTurnedOn = false;
    api.Close(port);
    open = false;
}

// The count stops at PORT_ERROR_COUNT_LIMIT, and a successful QueryQueues sets it back to 0, so it
// measures failures in a row.
void SerialPort::CountStatusFailure() {
    const uint32_t failures = errorCount.load();
    if (failures < PORT_ERROR_COUNT_LIMIT) {
        errorCount = failures + 1;
    }
}

ResultCode SerialPort::QueryQueues(uint32_t* inQueue, uint32_t* outQueue) {
    uint32_t input = 0;
    uint32_t output = 0;
    if (inQueue != nullptr) {
        *inQueue = 0;
    }
    if (outQueue != nullptr) {
        *outQueue = 0;
    }
    if (!sys::Serial().QueryQueues(port, &input, &output)) {
        CountStatusFailure();
        return ZOBA_DI_PortStatusFailed;
    }
    errorCount = 0;
    if (inQueue != nullptr) {
        *inQueue = input;
    }
    if (outQueue != nullptr) {
        *outQueue = output;
    }
    return ZOBA_DI_OK;
}

ResultCode SerialPort::Purge() {
    const sys::SerialApi& api = sys::Serial();
    api.Purge(port);
    uint32_t input = 0;
    uint32_t output = 0;
    // Asks the API directly, so a failure here leaves errorCount alone. Input still present after
    // the purge fails the open.
    if (!api.QueryQueues(port, &input, &output)) {
        return ZOBA_DI_PortStatusFailed;
    }
    return input != 0 ? ZOBA_DI_PortInputNotEmpty : ZOBA_DI_OK;
}

ResultCode SerialPort::Read(uint8_t* buffer, uint32_t* bytesRead) {
    const sys::SerialApi& api = sys::Serial();
    // A read that outlived its wait is collected first, with no status query: its
    // bytes come before any that arrived behind them.
    uint32_t n = 0;
    if (!api.ReadInProgress(port)) {
        const ResultCode status = QueryQueues(&n, nullptr);
        if (status != ZOBA_DI_OK) {
            return status;
        }
        // The buffer must have room for up to PORT_TRANSFER_LIMIT bytes; a longer input queue is
        // read over several calls. With a read still in progress, n stays 0.
        n = n < PORT_TRANSFER_LIMIT ? n : PORT_TRANSFER_LIMIT;
    }
    return api.Read(port, buffer, n, PORT_READ_WAIT_MS, bytesRead);
}

ResultCode SerialPort::Write(const uint8_t* bytes, uint32_t count) {
    if (count > PORT_TRANSFER_LIMIT) {
        return ZOBA_DI_PortWriteTooLong;
    }
    uint32_t outQueue = 0;
    const ResultCode status = QueryQueues(nullptr, &outQueue);
    if (status != ZOBA_DI_OK) {
        return status;
    }
    // An earlier write is still going out (the driver may not report it in the
    // output queue): writeBuffer is still in use.
    const sys::SerialApi& api = sys::Serial();
    if (outQueue != 0 || api.WriteInProgress(port)) {
        return ZOBA_DI_PortStatusFailed;
    }
    // Copied only after the checks above, since overwriting the buffer earlier would change bytes
    // still being sent.
    std::memcpy(writeBuffer, bytes, count);
    return api.Write(port, writeBuffer, count, PORT_WRITE_WAIT_MS);
}

ResultCode SerialPort::Write(const std::vector<uint8_t>& message) {
    // Checked before the cast, which could otherwise cut a huge size down to one that passes.
    if (message.size() > PORT_TRANSFER_LIMIT) {
        return ZOBA_DI_PortWriteTooLong;
    }
    return Write(message.data(), static_cast<uint32_t>(message.size()));
}
