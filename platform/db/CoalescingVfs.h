#pragma once
// The file layer every connection of the program opens its database through: the system's own,
// except that the appends to a write-ahead log are gathered into large writes. A transaction
// that writes thousands of pages otherwise makes two system calls for each (frame header and
// page).
//
// Gathered bytes are written out before anything else is done with the log (before it is read,
// synced, measured, truncated, locked or closed) and as soon as the last frame of a transaction
// is complete: what a commit covers is written, and synced where the connection syncs, before
// the connection tells other readers of it. Nothing is written later than SQLite would sync it.

// The name to open connections with (registered on first use); nullptr when SQLite refused it,
// and the system's layer is then used.
const char *CoalescingVfsName();
