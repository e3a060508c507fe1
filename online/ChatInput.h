#pragma once
// The rules every chat input box of the community window follows: it holds at most
// MaxChatInputLength characters, and Ctrl+V pastes plain text cut to the room left.
class QTextEdit;

constexpr int MaxChatInputLength = 5000;

// Ctrl+V: the clipboard's text, cut to the room the box has left (its selection counts as room),
// replaces the selection; with no room a beep and nothing else. Always takes the key.
bool PasteIntoChatInput(QTextEdit *box);

// Keeps the box within the limit whatever put the text there (typing, dropping, the edit menu):
// the characters just before the caret, which are the ones that came in last, go again, with a
// beep; what stands after the caret stays.
void KeepChatInputWithinLimit(QTextEdit *box);
