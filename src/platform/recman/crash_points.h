// The places where a store's writer may die halfway: the stores name each one
// as they pass it (crashPoint), so that a test can kill a writer exactly there
// and check that the data file holds the old state or the new one.
//
//   begun, insert, before-commit, after-commit   a write transaction (embedded)
//   generation, checkpoint, checkpointed         the journal (embedded)
//   copy-row, copy-check, copy-commit            a copy between stores (file_copy)
//
// The programs leave the hook empty, and passing a point costs a test of one
// pointer. The tests' crash injection (tests/support/crash_injection.h) fills
// it, and puts a file layer of its own under SQLite's to kill a process amid
// a write to a database file, as SQLite's own tests keep their test file
// layer out of the library.
#pragma once

namespace recman {

struct CrashHook {
    void (*reached)(const char* point) = nullptr;
};
extern CrashHook crashHook;

inline void crashPoint(const char* point) {
    if (crashHook.reached != nullptr) crashHook.reached(point);
}

}  // namespace recman
