#pragma once
// The pieces of the community-server dialogue shared by the client and its tests: address
// checks, the line limits and a blocking line reader for a socket owned by a worker thread.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>
#include <functional>

class QTcpSocket;

constexpr int CommunityTimeoutMs = 5000;       // connects and every line read
// An answer once logged in is bounded by its pace, not by its whole time: a live server on a slow
// link takes many seconds over a long users list (3,000 users at 16 KB/s: 11 s). Until it is
// complete, each window of this length must bring at least the bytes below (1 KB/s, a sixteenth
// of such a link); the list caps below bound its size.
constexpr int CommunityPaceWindowMs = 5000;
constexpr qint64 CommunityMinPaceBytes = 5 * 1024;
constexpr int MaxCommunityLineLength = 16384;  // longer lines are a protocol error
// Lines kept of one user list or message batch, and their bytes (a user line is under 200): a
// longer list is read to its end at its pace, and what is past these is left out.
constexpr int MaxCommunityListLines = 20000;
constexpr qint64 MaxCommunityListBytes = qint64(4) << 20;
// What a community socket holds unread at most: a few whole lines, so that a line over the limit
// is seen without holding much more of it.
constexpr qint64 CommunityReadBufferSize = 4 * (MaxCommunityLineLength + 2);

// The lenient dotted check the dialogue has always used: digits and dots only, at most 15
// characters, no leading, doubled or trailing dot, groups of at most three digits up to 255, and
// at least three dots.
bool IsValidIPv4(const QByteArray &text);

// A strict four-part IPv4 address in dotted decimal ("01.2.3.4" is read as 1.2.3.4); a null
// address for anything else.
QHostAddress ParseStrictIPv4(const QString &text);

// Whether a user address handed out by a server may be contacted. Never 0.0.0.0/8, multicast,
// broadcast or the reserved range; loopback only when the server itself is on loopback; private
// and link-local ranges only when the server is on loopback or a private network, so a server on
// the internet cannot point the client at the user's own network.
bool PeerAddressAllowed(const QHostAddress &peer, const QHostAddress &server);

// Reads and writes community lines on a connected socket from the thread that owns it.
class CommunityLineChannel
{
public:
    enum class Read { Line, Timeout, Closed, TooLong };

    explicit CommunityLineChannel(QTcpSocket &socket) : socket(socket) {}
    // Asked between short waits; when it says yes a wait ends as if the connection closed.
    void setCancelCheck(std::function<bool()> check) { cancelled = std::move(check); }

    // Writes the bytes and CR LF; false when the socket refused them or did not take them in time.
    bool writeLine(const QByteArray &line, int timeoutMs = CommunityTimeoutMs);
    // Reads up to LF (a CR before it dropped), waiting at most timeoutMs for the whole line. A
    // line over the limit closes the connection (TooLong).
    Read readLine(QByteArray &line, int timeoutMs = CommunityTimeoutMs);
    // From here on the reads of an answer also end when a pace window passes with fewer bytes
    // than its floor: a server that sends a byte now and then, each line within the line
    // time-out, never keeps the dialogue for long.
    void startReply();
    // The pace floor: windowMs and the bytes each window must bring.
    void setPace(int windowMs, qint64 minBytes)
    {
        paceWindowMs = windowMs;
        minPaceBytes = minBytes;
    }
    // Whether a read ended without its line because time ran out.
    bool timedOut() const { return readTimedOut; }

private:
    Read tooLong(QByteArray &line);
    Read readLineUntil(QByteArray &line, const QDeadlineTimer &deadline);
    bool waitForData(const QDeadlineTimer &deadline);
    // At the end of a pace window: whether it brought its floor (a new window then starts).
    bool keptPace();
    qint64 arrived() const;
    QTcpSocket &socket;
    std::function<bool()> cancelled;
    bool pacing = false;
    int paceWindowMs = CommunityPaceWindowMs;
    qint64 minPaceBytes = CommunityMinPaceBytes;
    QDeadlineTimer windowEnd{QDeadlineTimer::Forever};
    qint64 consumed = 0;    // bytes of the lines read so far
    qint64 windowStart = 0; // bytes arrived when the window began
    bool readTimedOut = false;
};
