#include "DeviceTable.h"

#include <memory>

#include "client/KXClient.h"
#include "transport/LineCapture.h"
#include "platform/Thread.h"
#include "platform/Unload.h"

KXClient* DeviceTable::FindDevice(int32_t handle) const {
    const auto entry = devices.lower_bound(handle);
    if (entry == devices.end() || entry->first != handle) {
        return nullptr;
    }
    return entry->second;
}

KXClient* DeviceTable::IssueHandle(int32_t* handleSlot) {
    const int32_t candidate = nextHandle;
    if (FindDevice(candidate) != nullptr) {
        nextHandle = static_cast<int32_t>(static_cast<uint32_t>(candidate) + 1u);
        return nullptr;
    }
    *handleSlot = candidate;
    std::unique_ptr<KXClient> client(new KXClient());
    devices.emplace(candidate, client.get());
    nextHandle = static_cast<int32_t>(static_cast<uint32_t>(candidate) + 1u);
    return client.release();
}

void DeviceTable::RemoveDevice(int32_t handle) {
    const auto entry = devices.find(handle);
    if (entry == devices.end()) {
        return;
    }
    delete entry->second;
    devices.erase(entry);
}

void DeviceTable::RemoveAll() {
    while (!devices.empty()) {
        const auto smallest = devices.begin();
        if (smallest->second != nullptr) {
            smallest->second->StopWorkerForUnload();
        }
        delete smallest->second;
        devices.erase(smallest);
    }
}

namespace {

// The clients a forked child inherited: never used, never freed, but still reachable.
DeviceMap* inheritedDevices = nullptr;

} // namespace

void DeviceTable::DisownInherited() {
    if (devices.empty()) {
        return;
    }
    if (inheritedDevices == nullptr) {
        inheritedDevices = new DeviceMap();
    }
    // Moves the entries' nodes: nothing is allocated or destroyed.
    inheritedDevices->merge(devices);
}

namespace {

DeviceTable* deviceTable = nullptr;

void DestroyAllDevices() {
    if (deviceTable == nullptr) {
        return;
    }
    deviceTable->RemoveAll();
    delete deviceTable;
    deviceTable = nullptr;
    zv::ReleaseCaptureForUnload();
}

// A fork after the teardown (from a later exit routine) finds no table.
void BeforeFork() {
    if (deviceTable != nullptr) {
        deviceTable->Lock().BeforeFork();
    }
}

void AfterForkInParent() {
    if (deviceTable != nullptr) {
        deviceTable->Lock().AfterForkInParent();
    }
}

// A child has only the thread that forked: the inherited clients have no worker, and
// their ports and buffers are shared with the parent, which still uses them.
void AfterForkInChild() {
    if (deviceTable != nullptr) {
        deviceTable->Lock().AfterForkInChild();
        deviceTable->DisownInherited();
    }
}

// Static initialisation of the library: the empty table, the first handle, and the
// teardown that runs when the library is unloaded.
struct LibraryLoad {
    LibraryLoad() {
        deviceTable = new DeviceTable();
        sys::RegisterUnloadRoutine(DestroyAllDevices);
        sys::RegisterForkRoutines(BeforeFork, AfterForkInParent, AfterForkInChild);
    }
} libraryLoad;

} // namespace

DeviceTable* zv::Devices() { return deviceTable; }
