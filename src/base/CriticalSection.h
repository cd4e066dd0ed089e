/*
 * Owns one system lock for the lifetime of the object and ties holding it to a scope: LockHold
 * enters on construction and leaves on destruction, so early returns and exceptions release it
 * too.
 */
#pragma once

#include "base/Lock.h"

class CriticalSection {
public:
    CriticalSection() : lock(sys::CreateLock()) {}
    ~CriticalSection() { sys::DeleteLock(lock); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { sys::EnterLock(lock); }
    void Leave() { sys::LeaveLock(lock); }

private:
    sys::Lock* lock;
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
