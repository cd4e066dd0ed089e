#pragma once

#include <cstdint>

// The library's own capture of the line: with ZAVURUDIV_CAPTURE naming a file when a
// device is opened, every byte written to and read from each open port, and what the
// library decided about it, go into that pcapng file (one per load of the library, one
// interface per port; docs/CAPTURE.md). The worker only queues, into a bounded buffer
// that drops and counts what does not fit; the calling threads write the file, after
// their exchange.
namespace zv {

class LineCapture;

// One port's side of the capture; does nothing when the environment asks for none.
class CapturePort {
public:
    CapturePort() = default;
    CapturePort(const CapturePort&) = delete;
    CapturePort& operator=(const CapturePort&) = delete;

    // At a successful open: reads ZAVURUDIV_CAPTURE and, when it names a file, takes the
    // port's interface ("COMn"; a port opened again keeps its interface).
    void Open(int32_t portNumber);
    // At close: notes it and writes what is queued.
    void Close();

    // The worker's bytes as written to and read from the port.
    void Sent(const uint8_t* bytes, uint32_t count);
    void Received(const uint8_t* bytes, uint32_t count);
    // A decision of the library, as a line of text.
    void Note(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // Writes what is queued; the calling thread's, never the worker's.
    void Drain();

    bool active() const { return capture != nullptr; }

private:
    LineCapture* capture = nullptr;
    uint32_t interfaceId = 0;
};

// Writes what is left and frees the capture: at unload, once every client has closed.
void ReleaseCaptureForUnload();

// Drains a port's capture when it goes out of scope.
class CaptureDrain {
public:
    explicit CaptureDrain(CapturePort& drained) : port(drained) {}
    ~CaptureDrain() { port.Drain(); }
    CaptureDrain(const CaptureDrain&) = delete;
    CaptureDrain& operator=(const CaptureDrain&) = delete;

private:
    CapturePort& port;
};

} // namespace zv
