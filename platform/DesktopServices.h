#pragma once
// Desktop services the program asks for (taskbar progress, firewall entry, showing a file in the
// file browser, ...), reduced to what Linux offers: each does the Linux equivalent or nothing.
#include <QString>

class QDBusConnection;
class QWidget;

// Registering the program with a firewall: never done (the program opens no port by itself).
// Always reports success.
bool AddFirewallApplication(const QString &executable, const QString &name);

// Every Linux system is a supported one.
bool IsSupportedSystemVersion();

// Asks the desktop to draw the user's attention to the window (taskbar urgency) until it is
// activated; harmless without a window system.
void AlertWindow(QWidget *window);

// Taskbar progress states (no counterpart on the Linux desktops: nothing is drawn).
enum class TaskbarProgress { None, Indeterminate, Paused };
void SetTaskbarProgress(QWidget *window, TaskbarProgress state, int percent = 0);
TaskbarProgress CurrentTaskbarProgress();

// Whether the system reports a network connection; assumed connected when it cannot tell.
bool NetworkConnected();

// Floating-point control word, error mode and similar process settings: nothing to do here.
void PrepareProcessForStart();

// Shows the file or folder in the user's file manager, selected in its folder: the freedesktop
// FileManager1.ShowItems call on the session bus; where no file manager answers it, the folder
// is opened with the desktop's default application (a file's folder, or the folder itself).
// False when the path names neither an existing file nor an existing folder. Never waits for
// the file manager: its answer, or the fall-back, comes through the event loop.
bool ShowInFileManager(const QString &path);
// The same on a given bus (tests use a private one).
bool ShowInFileManagerOn(const QDBusConnection &bus, const QString &path);
