#pragma once

#include "base/Lock.h"

class CriticalSection {
public:
    CriticalSection() : lock(sys::CreateLock()) {}
    ~CriticalSection() { Delete(); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { sys::EnterLock(lock); }
    void Leave() { sys::LeaveLock(lock); }

    // Frees the lock early; the owner's destruction order asks for it.
    void Delete() {
        if (lock != nullptr) {
            sys::DeleteLock(lock);
            lock = nullptr;
        }
    }

private:
    void* lock;
};

class LockHold {
public:
    explicit LockHold(CriticalSection& held) : section(held) { section.Enter(); }
    ~LockHold() { section.Leave(); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    CriticalSection& section;
};
