#pragma once

#include <cstdint>
#include <map>

#include "interface/TableLock.h"

class KXClient;

// Orders device handles as unsigned 32-bit values, which fixes the teardown order.
struct UnsignedHandleOrder {
    bool operator()(int32_t a, int32_t b) const {
        return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
    }
};

using DeviceMap = std::map<int32_t, KXClient*, UnsignedHandleOrder>;

constexpr int32_t FIRST_DEVICE_HANDLE = 3310;

// The process-wide table of open devices. Its lock is the exports' to take: shared
// around a call on a device, exclusive around an open or a close.
class DeviceTable {
public:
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

    TableLock& Lock() { return lock; }

    bool IsEmpty() const { return devices.empty(); }
    int32_t NextHandle() const { return nextHandle; }
    void SetNextHandle(int32_t handle) { nextHandle = handle; }

private:
    DeviceMap devices;
    int32_t nextHandle = FIRST_DEVICE_HANDLE;
    TableLock lock;
};

// The table of this load of the library; null once the unload teardown has run.
namespace zv {
DeviceTable* Devices();
} // namespace zv
