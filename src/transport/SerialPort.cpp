#include "SerialPort.h"

#include <cstring>

namespace {

constexpr size_t PORT_PATH_CAPACITY = 260;

} // namespace

SerialPort::SerialPort(int32_t number)
    : portNumber(number), handle(nullptr), records(sys::CreatePortRecords()),
      writeOverlapped(sys::WriteBlock(records)), readOverlapped(sys::ReadBlock(records)),
      errorCount(0), writeBuffer(), readBuffer(), readPending(false), writePending(false),
      lowLatencyTurnedOn(false) {}

SerialPort::~SerialPort() {
    Close();
    sys::DestroyPortRecords(records);
}

bool SerialPort::IsOpen() const {
    return handle != nullptr;
}

ResultCode SerialPort::Open() {
    if (IsOpen()) {
        return ZOBA_DI_OK;
    }
    char path[PORT_PATH_CAPACITY];
    sys::BuildPortPath(portNumber, path, sizeof path);
    errorCount = 0;

    const sys::SerialApi& api = sys::Serial();
    ResultCode code = ZOBA_DI_OK;
    uint32_t lastError = 0;
    handle = api.CreateFile(path, &lastError);
    if (!IsOpen()) {
        code = lastError == sys::ERROR_CODE_ACCESS_DENIED ? ZOBA_DI_PortAccessDenied
                                                          : ZOBA_DI_PortOpenFailed;
    }
    sys::PortTimeouts* timeouts = sys::Timeouts(records);
    if (code == ZOBA_DI_OK && !api.GetTimeouts(handle, timeouts)) {
        code = ZOBA_DI_PortGetTimeoutsFailed;
    }
    if (code == ZOBA_DI_OK) {
        sys::ApplyWriteTimeouts(timeouts);
        if (!api.SetTimeouts(handle, timeouts)) {
            code = ZOBA_DI_PortSetTimeoutsFailed;
        }
    }
    sys::LineSettings* settings = sys::Settings(records);
    if (code == ZOBA_DI_OK && !api.GetState(handle, settings)) {
        code = ZOBA_DI_PortGetStateFailed;
    }
    if (code == ZOBA_DI_OK) {
        sys::ApplyLineSettings(settings);
        if (!api.SetState(handle, settings)) {
            code = ZOBA_DI_PortSetStateFailed;
        }
    }
    if (code == ZOBA_DI_OK) {
        // Only a gain where the driver has the mode: a port without it opens as before.
        lowLatencyTurnedOn = api.SetLowLatency(handle);
    }
    if (code == ZOBA_DI_OK) {
        code = Purge();
    }
    if (code == ZOBA_DI_OK) {
        sys::SetBlockEvent(readOverlapped, api.CreateIoEvent());
        sys::SetBlockEvent(writeOverlapped, api.CreateIoEvent());
        if (sys::BlockEvent(readOverlapped) == nullptr) {
            code = ZOBA_DI_PortReadEventFailed;
        } else if (sys::BlockEvent(writeOverlapped) == nullptr) {
            code = ZOBA_DI_PortWriteEventFailed;
        }
    }
    if (code != ZOBA_DI_OK) {
        Close();
    }
    return code;
}

void SerialPort::Close() {
    const sys::SerialApi& api = sys::Serial();
    if (IsOpen()) {
        // No block may be left to a transfer after the handle and events are gone.
        if (readPending) {
            api.CancelAndWait(handle, readOverlapped);
        }
        if (writePending) {
            api.CancelAndWait(handle, writeOverlapped);
        }
        if (lowLatencyTurnedOn) {
            api.ClearLowLatency(handle);
        }
        api.CloseFile(handle);
    }
    readPending = false;
    writePending = false;
    lowLatencyTurnedOn = false;
    handle = nullptr;
    for (sys::AsyncBlock* block : {readOverlapped, writeOverlapped}) {
        if (sys::BlockEvent(block) != nullptr) {
            api.CloseIoEvent(sys::BlockEvent(block));
            sys::SetBlockEvent(block, nullptr);
        }
    }
}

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
    if (!sys::Serial().ClearError(handle, &input, &output)) {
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
    api.Purge(handle);
    uint32_t input = 0;
    uint32_t output = 0;
    if (!api.ClearError(handle, &input, &output)) {
        return ZOBA_DI_PortStatusFailed;
    }
    return input != 0 ? ZOBA_DI_PortInputNotEmpty : ZOBA_DI_OK;
}

// A read that outlived its 5 ms wait is collected before the block is used again;
// while it is still in progress no new read starts.
bool SerialPort::FinishPendingRead(uint8_t* buffer, uint32_t* bytesRead) {
    uint32_t bytes = 0;
    uint32_t lastError = 0;
    if (!sys::Serial().GetResult(handle, readOverlapped, &bytes, &lastError)) {
        if (lastError == sys::ERROR_CODE_IO_INCOMPLETE) {
            return false;
        }
        bytes = 0;
    }
    readPending = false;
    // The event of an auto-reset block may still be set from that completion.
    sys::Serial().WaitIo(readOverlapped, 0);
    std::memcpy(buffer, readBuffer, bytes);
    *bytesRead = bytes;
    return true;
}

ResultCode SerialPort::Read(uint8_t* buffer, uint32_t* bytesRead) {
    if (readPending) {
        return FinishPendingRead(buffer, bytesRead) ? ZOBA_DI_OK : ZOBA_DI_PortReadTimeout;
    }
    uint32_t waiting = 0;
    const ResultCode status = QueryQueues(&waiting, nullptr);
    if (status != ZOBA_DI_OK) {
        return status;
    }
    const uint32_t n = waiting < PORT_TRANSFER_LIMIT ? waiting : PORT_TRANSFER_LIMIT;
    const sys::SerialApi& api = sys::Serial();
    uint32_t lastError = 0;
    if (!api.ReadFile(handle, readBuffer, n, readOverlapped, &lastError)) {
        // A pending read and a refused one both take this wait.
        if (!api.WaitIo(readOverlapped, PORT_READ_WAIT_MS)) {
            readPending = lastError == sys::ERROR_CODE_IO_PENDING;
            return ZOBA_DI_PortReadTimeout;
        }
    }
    uint32_t bytes = 0;
    if (!api.GetResult(handle, readOverlapped, &bytes, &lastError)) {
        readPending = lastError == sys::ERROR_CODE_IO_INCOMPLETE;
        return ZOBA_DI_PortReadFailed;
    }
    // A read that completed at once still signals its auto-reset event; left set, it
    // would end the next pending read's wait before that read is done.
    api.WaitIo(readOverlapped, 0);
    std::memcpy(buffer, readBuffer, bytes);
    *bytesRead = bytes;
    return ZOBA_DI_OK;
}

bool SerialPort::WriteStillPending() {
    if (!writePending) {
        return false;
    }
    uint32_t bytes = 0;
    uint32_t lastError = 0;
    if (!sys::Serial().GetResult(handle, writeOverlapped, &bytes, &lastError) &&
        lastError == sys::ERROR_CODE_IO_INCOMPLETE) {
        return true;
    }
    writePending = false;
    sys::Serial().WaitIo(writeOverlapped, 0);
    return false;
}

ResultCode SerialPort::Write(const uint8_t* bytes, uint32_t count) {
    if (count > PORT_TRANSFER_LIMIT) {
        return ZOBA_DI_PortWriteTooLong;
    }
    uint32_t outQueue = 0;
    uint32_t inQueue = 0;
    const sys::SerialApi& api = sys::Serial();
    if (!api.ClearError(handle, &inQueue, &outQueue)) {
        CountStatusFailure();
        return ZOBA_DI_PortStatusFailed;
    }
    errorCount = 0;
    // An earlier write is still going out (the driver may not report it in the
    // output queue): writeBuffer and its block are still in use.
    if (outQueue != 0 || WriteStillPending()) {
        return ZOBA_DI_PortStatusFailed;
    }
    std::memcpy(writeBuffer, bytes, count);
    uint32_t lastError = 0;
    if (!api.WriteFile(handle, writeBuffer, count, writeOverlapped, &lastError) &&
        lastError != sys::ERROR_CODE_IO_PENDING) {
        return ZOBA_DI_PortWriteFailed;
    }
    if (!api.WaitIo(writeOverlapped, PORT_WRITE_WAIT_MS)) {
        writePending = true;
        return ZOBA_DI_PortWriteTimeout;
    }
    uint32_t written = 0;
    if (!api.GetResult(handle, writeOverlapped, &written, &lastError)) {
        writePending = lastError == sys::ERROR_CODE_IO_INCOMPLETE;
        return ZOBA_DI_PortWriteResultFailed;
    }
    return written < count ? ZOBA_DI_PortWriteIncomplete : ZOBA_DI_OK;
}

ResultCode SerialPort::Write(const std::vector<uint8_t>& message) {
    if (message.size() > PORT_TRANSFER_LIMIT) {
        return ZOBA_DI_PortWriteTooLong;
    }
    return Write(message.data(), static_cast<uint32_t>(message.size()));
}
