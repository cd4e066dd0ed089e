/*
 * Keeps the lock's state in two counts and a flag, changed only under one monitor. Enter and Leave
 * free that monitor before returning, so a hold lives in the state alone, and woken waiters test
 * it again. BeforeFork instead returns with the monitor held, until an AfterFork method frees it.
 */
#include "TableLock.h"

// Without a monitor (no memory at load) the lock does nothing and the table is as
// unguarded as the host's own rules leave it.
TableLock::TableLock()
    : monitor(sys::CreateMonitor()), sharedHolders(0), exclusiveWaiting(0),
      exclusiveHeld(false) {}

TableLock::~TableLock() { sys::CloseMonitor(monitor); }

void TableLock::EnterShared() { EnterSharedWhen(true); }

void TableLock::EnterSharedBesideWaiting() { EnterSharedWhen(false); }

void TableLock::EnterSharedWhen(bool yieldToWaiting) {
    if (monitor == nullptr) {
        return;
    }
    sys::EnterMonitor(monitor);
    while (exclusiveHeld || (yieldToWaiting && exclusiveWaiting != 0)) {
        sys::WaitMonitor(monitor);
    }
    ++sharedHolders;
    sys::LeaveMonitor(monitor);
}

void TableLock::LeaveShared() {
    if (monitor == nullptr) {
        return;
    }
    sys::EnterMonitor(monitor);
    // With two holders and an exclusive waiter, the first leave gives 1 and wakes nobody; the
    // second gives 0 and wakes it.
    if (--sharedHolders == 0 && exclusiveWaiting != 0) {
        sys::WakeMonitor(monitor);
    }
    sys::LeaveMonitor(monitor);
}

void TableLock::EnterExclusive() {
    if (monitor == nullptr) {
        return;
    }
    sys::EnterMonitor(monitor);
    // Counted before waiting, so new EnterShared callers hold back and sharedHolders can reach 0.
    ++exclusiveWaiting;
    while (exclusiveHeld || sharedHolders != 0) {
        sys::WaitMonitor(monitor);
    }
    --exclusiveWaiting;
    exclusiveHeld = true;
    sys::LeaveMonitor(monitor);
}

void TableLock::LeaveExclusive() {
    if (monitor == nullptr) {
        return;
    }
    sys::EnterMonitor(monitor);
    exclusiveHeld = false;
    sys::WakeMonitor(monitor);
    sys::LeaveMonitor(monitor);
}

void TableLock::BeforeFork() {
    if (monitor == nullptr) {
        return;
    }
    sys::EnterMonitor(monitor);
    // Shared holders may remain here, so the child must clear their count.
    while (exclusiveHeld) {
        sys::WaitMonitor(monitor);
    }
}

void TableLock::AfterForkInParent() {
    if (monitor != nullptr) {
        sys::LeaveMonitor(monitor);
    }
}

void TableLock::AfterForkInChild() {
    if (monitor == nullptr) {
        return;
    }
    sharedHolders = 0;
    exclusiveWaiting = 0;
    exclusiveHeld = false;
    sys::RenewMonitorInChild(monitor);
}
