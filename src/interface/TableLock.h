#pragma once

#include <cstdint>

#include "platform/Sync.h"

// The device table's shared/exclusive lock: calls on devices hold it shared, open and
// close exclusive. A waiting open or close bars the calls that start after it, so calls
// that overlap one another cannot keep it out: it waits only for those in progress.
// The system's reader-writer locks promise no such order (glibc's default prefers
// readers, Windows' slim lock promises none), so it is built on a monitor.
class TableLock {
public:
    TableLock();
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    void EnterShared();
    // Waits for an open or close that runs, not for one that waits: for the status
    // query of a running upgrade, which the waiting open could otherwise shut out
    // until the very upgrade it waits for has ended.
    void EnterSharedBesideWaiting();
    void LeaveShared();
    void EnterExclusive();
    void LeaveExclusive();

    // Around fork: the lock is taken with no open or close running, so the child's copy
    // of the table is whole; in the child it is free again, since the threads that held
    // or awaited it were not copied.
    void BeforeFork();
    void AfterForkInParent();
    void AfterForkInChild();

private:
    void EnterSharedWhen(bool yieldToWaiting);

    sys::Monitor* monitor;
    uint32_t sharedHolders;
    uint32_t exclusiveWaiting;
    bool exclusiveHeld;
};

class SharedHold {
public:
    enum class Order { AfterWaiting, BesideWaiting };
    explicit SharedHold(TableLock& held, Order order = Order::AfterWaiting) : lock(held) {
        if (order == Order::AfterWaiting) {
            lock.EnterShared();
        } else {
            lock.EnterSharedBesideWaiting();
        }
    }
    ~SharedHold() { lock.LeaveShared(); }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

private:
    TableLock& lock;
};

class ExclusiveHold {
public:
    explicit ExclusiveHold(TableLock& held) : lock(held) { lock.EnterExclusive(); }
    ~ExclusiveHold() { lock.LeaveExclusive(); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    TableLock& lock;
};
