/*
 * Implements the lock with std::mutex, which is not recursive: a thread must not enter twice.
 */
#include "base/Lock.h"

#include <mutex>

namespace sys {

struct Lock {
    std::mutex mutex;
};

Lock* CreateLock() {
    return new Lock;
}

void EnterLock(Lock* lock) {
    lock->mutex.lock();
}

void LeaveLock(Lock* lock) {
    lock->mutex.unlock();
}

void DeleteLock(Lock* lock) {
    delete lock;
}

} // namespace sys
