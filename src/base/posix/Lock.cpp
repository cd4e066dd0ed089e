#include "base/Lock.h"

#include <mutex>

namespace sys {

void* CreateLock() {
    return new std::mutex;
}

void EnterLock(void* lock) {
    static_cast<std::mutex*>(lock)->lock();
}

void LeaveLock(void* lock) {
    static_cast<std::mutex*>(lock)->unlock();
}

void DeleteLock(void* lock) {
    delete static_cast<std::mutex*>(lock);
}

} // namespace sys
