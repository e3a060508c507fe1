#pragma once
// The reversible line form of the community dialogues: 8-bit text <-> upper-case hexadecimal
// pairs under a text key. Every copy and every community server must agree on it byte for byte,
// so the arithmetic is fixed. It hides text from a casual look at the wire and nothing more: it
// is not encryption and nothing here may be treated as protecting a secret.
#include <QByteArray>
#include <optional>

namespace ScrambleMode {
constexpr int Scramble = 0;
constexpr int Unscramble = 1;
}

// Mode 0 scrambles `text`, mode 1 unscrambles it; any other mode gives an empty text. An empty
// `text` gives an empty text in every mode, whatever the key. Fails (nullopt) when the key is
// empty for a non-empty text, or when a scrambled text holds a pair that is not hexadecimal or
// is too short to hold one (one or two characters).
std::optional<QByteArray> ScrambleText(int mode, const QByteArray &text, const QByteArray &key);

// Scrambling with a chosen start value 0..255 in place of a random one (round-trip checks and
// peers that must reproduce a line exactly).
std::optional<QByteArray> ScrambleTextWithStart(const QByteArray &text, const QByteArray &key,
                                                int start);

// The process-wide key handed out by the community server at each handshake. Written by the
// client thread, read by every thread that talks to peers; guarded so those reads never race.
void SetSessionKey(const QByteArray &key);
QByteArray SessionKey();
void ClearSessionKey();

std::optional<QByteArray> ScrambleWithSessionKey(const QByteArray &text);
std::optional<QByteArray> UnscrambleWithSessionKey(const QByteArray &text);

// Unscrambles with the program key: the "Programkey" setting (see app/Settings.h).
std::optional<QByteArray> UnscrambleWithProgramKey(const QByteArray &text);
