#pragma once
// The file layer every connection of the program opens its database through: the system's own,
// except that the appends to a write-ahead log, and a checkpoint's copies of pages into the
// database file, are gathered into large writes. A transaction that writes thousands of pages
// otherwise makes three system calls for each (frame header, page, and its copy).
//
// Gathered bytes are written out before anything else is done with the log (before it is read,
// synced, measured, truncated, locked or closed) and as soon as the last frame of a transaction
// is complete: what a commit covers is written, and synced where the connection syncs, before
// the connection tells other readers of it. A checkpoint's pages are written before it ends,
// before the readers are let at them. Nothing is written later than SQLite would sync it.

// The name to open connections with (registered on first use); nullptr when SQLite refused it,
// and the system's layer is then used.
const char *CoalescingVfsName();
