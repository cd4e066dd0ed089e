#pragma once

#include <cstdint>
#include <map>

#include "platform/Sync.h"

class KXClient;

// Orders device handles as unsigned 32-bit values, which fixes the teardown order.
struct UnsignedHandleOrder {
    bool operator()(int32_t a, int32_t b) const {
        return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
    }
};

// One open device. An entry is Opening while its client's Open runs and Closing while
// its close waits for the calls on it to end; only an Open entry takes new calls.
struct DeviceEntry {
    enum class State { Opening, Open, Closing };
    KXClient* client;
    State state;
    uint32_t calls;
};

using DeviceMap = std::map<int32_t, DeviceEntry, UnsignedHandleOrder>;

constexpr int32_t FIRST_DEVICE_HANDLE = 3310;

// The process-wide table of open devices. The exports go through Acquire/Release,
// BeginOpen/EndOpen and Close, which hold the table's monitor only to look at or change
// an entry: a call waits for nothing on another device, and a close waits only for the
// calls on its own. Without a monitor (no memory at load) nothing waits, and the table
// is as unguarded as the host's own rules leave it.
class DeviceTable {
public:
    DeviceTable();
    ~DeviceTable();
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // The client under an open handle, counted as in use until Release; null for a
    // handle not in the table or being closed. A call on a handle whose open still runs
    // waits for it.
    KXClient* Acquire(int32_t handle);
    void Release(int32_t handle);
    // Issues the next handle, writing it into the slot before the client exists, and
    // enters the client, not yet opened. Throws std::bad_alloc, leaving no entry.
    KXClient* BeginOpen(int32_t* handleSlot);
    // The entry of a successful open takes calls; a failed one is erased and its client
    // destroyed.
    void EndOpen(int32_t handle, bool opened);
    // Waits for the calls on the handle to end, erases its entry and destroys its client
    // (outside the monitor: stopping the worker takes a while). Nothing for an unknown
    // handle.
    void Close(int32_t handle);

    // The entry primitives, for callers that hold the monitor (or own the table).
    KXClient* FindDevice(int32_t handle) const;
    // Writes the new handle into the slot before the client exists and advances the
    // counter only after the entry is made. Yields null, leaving the slot unwritten,
    // when the candidate handle is still in use (after the counter wrapped).
    KXClient* IssueHandle(int32_t* handleSlot);
    // Destroys the client under the handle, if any, and erases its entry.
    void RemoveDevice(int32_t handle);
    // Destroys every client, smallest handle first, at library unload.
    void RemoveAll();
    // In the child of a fork: the devices open until then are the parent's. Their
    // handles are no longer found, and nothing of them is freed or closed here.
    void DisownInherited();

    // Around fork: the monitor is held, so the child's copy of the table is whole; in
    // the child it is free again, since the threads that held or awaited it were not
    // copied.
    void BeforeFork();
    void AfterForkInParent();
    void AfterForkInChild();

    bool IsEmpty() const { return devices.empty(); }
    int32_t NextHandle() const { return nextHandle; }
    void SetNextHandle(int32_t handle) { nextHandle = handle; }

private:
    class Held;
    DeviceEntry* Entry(int32_t handle);
    // Takes the entry out of the table and hands back its client.
    KXClient* Take(int32_t handle);

    DeviceMap devices;
    int32_t nextHandle = FIRST_DEVICE_HANDLE;
    sys::Monitor* monitor;
};

// One call's use of a device: Acquire in the constructor, Release in the destructor.
class DeviceUse {
public:
    DeviceUse(DeviceTable& owner, int32_t used)
        : table(owner), handle(used), device(owner.Acquire(used)) {}
    ~DeviceUse() {
        if (device != nullptr) {
            table.Release(handle);
        }
    }
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;

    KXClient* client() const { return device; }

private:
    DeviceTable& table;
    int32_t handle;
    KXClient* device;
};

// The table of this load of the library; null once the unload teardown has run.
namespace zv {
DeviceTable* Devices();
} // namespace zv
