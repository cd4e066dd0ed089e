#include "DeviceTable.h"

#include <memory>

#include "client/KXClient.h"
#include "transport/LineCapture.h"
#include "platform/Thread.h"
#include "platform/Unload.h"

// The monitor held for one look at or change of the entries.
class DeviceTable::Held {
public:
    explicit Held(sys::Monitor* held) : monitor(held) {
        if (monitor != nullptr) {
            sys::EnterMonitor(monitor);
        }
    }
    ~Held() {
        if (monitor != nullptr) {
            sys::LeaveMonitor(monitor);
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // False without a monitor: the caller goes on as if the wait were over.
    bool Wait() {
        if (monitor == nullptr) {
            return false;
        }
        sys::WaitMonitor(monitor);
        return true;
    }
    void WakeAll() {
        if (monitor != nullptr) {
            sys::WakeMonitor(monitor);
        }
    }

private:
    sys::Monitor* monitor;
};

DeviceTable::DeviceTable() : monitor(sys::CreateMonitor()) {}

DeviceTable::~DeviceTable() { sys::CloseMonitor(monitor); }

KXClient* DeviceTable::Acquire(int32_t handle) {
    Held held(monitor);
    for (;;) {
        DeviceEntry* entry = Entry(handle);
        if (entry == nullptr || entry->state == DeviceEntry::State::Closing) {
            return nullptr;
        }
        if (entry->state == DeviceEntry::State::Open || !held.Wait()) {
            ++entry->calls;
            return entry->client;
        }
    }
}

void DeviceTable::Release(int32_t handle) {
    Held held(monitor);
    DeviceEntry* entry = Entry(handle);
    if (entry != nullptr && --entry->calls == 0 && entry->state == DeviceEntry::State::Closing) {
        held.WakeAll();
    }
}

KXClient* DeviceTable::BeginOpen(int32_t* handleSlot) {
    Held held(monitor);
    for (;;) {
        // 0 is what a failed open writes back, so it is never issued.
        if (nextHandle == 0) {
            nextHandle = 1;
        }
        if (KXClient* client = IssueHandle(handleSlot)) {
            Entry(*handleSlot)->state = DeviceEntry::State::Opening;
            return client;
        }
    }
}

void DeviceTable::EndOpen(int32_t handle, bool opened) {
    std::unique_ptr<KXClient> failed;
    {
        Held held(monitor);
        if (opened) {
            Entry(handle)->state = DeviceEntry::State::Open;
        } else {
            failed.reset(Take(handle));
        }
        held.WakeAll();
    }
}

void DeviceTable::Close(int32_t handle) {
    std::unique_ptr<KXClient> closed;
    {
        Held held(monitor);
        for (;;) {
            DeviceEntry* entry = Entry(handle);
            if (entry == nullptr) {
                return;
            }
            // A handle still being opened is closed once its open has ended; of two
            // closes of one handle, whichever wakes first destroys the client.
            if (entry->state == DeviceEntry::State::Open) {
                entry->state = DeviceEntry::State::Closing;
            }
            if (entry->state == DeviceEntry::State::Closing && entry->calls == 0) {
                break;
            }
            if (!held.Wait()) {
                break;
            }
        }
        closed.reset(Take(handle));
    }
}

DeviceEntry* DeviceTable::Entry(int32_t handle) {
    const auto entry = devices.find(handle);
    return entry == devices.end() ? nullptr : &entry->second;
}

KXClient* DeviceTable::Take(int32_t handle) {
    const auto entry = devices.find(handle);
    if (entry == devices.end()) {
        return nullptr;
    }
    KXClient* client = entry->second.client;
    devices.erase(entry);
    return client;
}

KXClient* DeviceTable::FindDevice(int32_t handle) const {
    const auto entry = devices.lower_bound(handle);
    if (entry == devices.end() || entry->first != handle) {
        return nullptr;
    }
    return entry->second.client;
}

KXClient* DeviceTable::IssueHandle(int32_t* handleSlot) {
    const int32_t candidate = nextHandle;
    if (FindDevice(candidate) != nullptr) {
        nextHandle = static_cast<int32_t>(static_cast<uint32_t>(candidate) + 1u);
        return nullptr;
    }
    *handleSlot = candidate;
    std::unique_ptr<KXClient> client(new KXClient());
    devices.emplace(candidate, DeviceEntry{client.get(), DeviceEntry::State::Open, 0});
    nextHandle = static_cast<int32_t>(static_cast<uint32_t>(candidate) + 1u);
    return client.release();
}

void DeviceTable::RemoveDevice(int32_t handle) { delete Take(handle); }

void DeviceTable::RemoveAll() {
    while (!devices.empty()) {
        const auto smallest = devices.begin();
        KXClient* client = smallest->second.client;
        if (client != nullptr) {
            client->StopWorkerForUnload();
        }
        delete client;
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

void DeviceTable::BeforeFork() {
    if (monitor != nullptr) {
        sys::EnterMonitor(monitor);
    }
}

void DeviceTable::AfterForkInParent() {
    if (monitor != nullptr) {
        sys::LeaveMonitor(monitor);
    }
}

void DeviceTable::AfterForkInChild() {
    if (monitor != nullptr) {
        sys::RenewMonitorInChild(monitor);
    }
    DisownInherited();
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
        deviceTable->BeforeFork();
    }
}

void AfterForkInParent() {
    if (deviceTable != nullptr) {
        deviceTable->AfterForkInParent();
    }
}

// A child has only the thread that forked: the inherited clients have no worker, and
// their ports and buffers are shared with the parent, which still uses them.
void AfterForkInChild() {
    if (deviceTable != nullptr) {
        deviceTable->AfterForkInChild();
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
