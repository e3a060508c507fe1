/*
 * Streams a synthetic XML machine list to disk and counts what it puts there. WriteMameList emits
 * BIOS sets, then devices, then each parent directly followed by its clones, and keeps the ROMs of
 * the BIOS sets and of the current parent in memory so that later machines can repeat them as
 * merged entries. One Lcg supplies the random values in the order of output, so a draw that is
 * added, removed or moved changes the random values after it. Text collects in Writer, whose byte
 * count becomes stats.Bytes after the last flush.
 */
#include "MameListGenerator.h"

#include <cstdio>
#include <string>

namespace {

// A small deterministic generator, so that every run writes the same file.
struct Lcg
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    quint32 Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the upper 31 bits, because the low bits of a generator modulo 2^64 repeat after
        // few steps and Below() depends on the low bits of what is returned here.
        return quint32(state >> 33);
    }
    // Gives 0 to n - 1. n has to be positive, as it is the divisor.
    int Below(int n) { return int(Next() % quint32(n)); }
};

struct Rom
{
    std::string name, crc, sha1;
    qint64 size = 0;
};

// Borrows f without closing it. The destructor still writes to f, so a Writer has to be gone
// before the file is closed.
class Writer
{
public:
    explicit Writer(std::FILE *f) : f(f) { buf.reserve(1 << 20); }
    ~Writer() { Flush(); }
    Writer &operator<<(const std::string &s)
    {
        buf += s;
        // Tested after the append, so the buffer can pass 1 MiB by the length of the last string.
        if (buf.size() > (1u << 20))
            Flush();
        return *this;
    }
    Writer &operator<<(const char *s) { return *this << std::string(s); }
    Writer &operator<<(qint64 v) { return *this << std::to_string(v); }
    void Flush()
    {
        // The count grows here and not on append, so it lags by whatever is still buffered. An
        // empty buffer adds and writes nothing, which lets the destructor follow an explicit
        // Flush().
        bytes += qint64(buf.size());
        std::fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
    }
    qint64 bytes = 0;

private:
    std::FILE *f;
    std::string buf;
};

// Draws one value per digit: the result is random text of the wanted length, 8 digits for a CRC
// and 40 for a SHA-1, not the hash of any content.
std::string Hex(Lcg &rng, int digits)
{
    static const char *hex = "0123456789abcdef";
    std::string s(size_t(digits), '0');
    for (auto &c : s)
        c = hex[rng.Below(16)];
    return s;
}

// Uses 50 draws per ROM: one for the extension, one for the size, 8 and 40 for the two hashes. The
// index keeps names distinct within a machine even when extensions repeat, as in game3-0.bin and
// game3-1.bin.
Rom NewRom(Lcg &rng, const std::string &prefix, int index)
{
    static const char *exts[] = {"u1", "ic12", "bin", "prom", "p1", "c1", "s1", "m1", "v1"};
    Rom r;
    r.name = prefix + "-" + std::to_string(index) + "." + exts[rng.Below(9)];
    // The shift runs from 10 to 20, so sizes are powers of two from 1024 to 1048576.
    r.size = qint64(1) << (10 + rng.Below(11));
    r.crc = Hex(rng, 8);
    r.sha1 = Hex(rng, 40);
    return r;
}

// An empty merge leaves the attribute out, which marks a machine's own ROM. Callers pass the
// element's running number in its machine as offset, not a byte position.
void RomLine(Writer &w, const Rom &r, const std::string &merge, int offset)
{
    w << "\t\t<rom name=\"" << r.name << "\"";
    if (!merge.empty())
        w << " merge=\"" << merge << "\"";
    w << " size=\"" << r.size << "\" crc=\"" << r.crc << "\" sha1=\"" << r.sha1
      << "\" region=\"maincpu\" offset=\"" << qint64(offset) << "\"/>\n";
}

// Draws once, for the clock, whatever dipSwitches is, so another number of switches leaves the ROM
// names, sizes and hashes unchanged. Each switch adds seven lines; the default of 13 makes 91 per
// game.
void SkippedElements(Writer &w, Lcg &rng, int dipSwitches)
{
    w << "\t\t<device_ref name=\"z80\"/>\n\t\t<device_ref name=\"screen\"/>\n\t\t<device_ref name=\"speaker\"/>\n";
    w << "\t\t<chip type=\"cpu\" tag=\"maincpu\" name=\"Zilog Z80\" clock=\"" << qint64(3000000 + rng.Below(3000000)) << "\"/>\n";
    w << "\t\t<chip type=\"audio\" tag=\"speaker\" name=\"Speaker\"/>\n";
    w << "\t\t<display tag=\"screen\" type=\"raster\" rotate=\"90\" width=\"288\" height=\"224\" refresh=\"60.606061\" "
         "pixclock=\"6144000\" htotal=\"384\" hbend=\"0\" hbstart=\"288\" vtotal=\"264\" vbend=\"16\" vbstart=\"240\" />\n";
    w << "\t\t<sound channels=\"1\"/>\n";
    w << "\t\t<input players=\"2\" coins=\"2\" service=\"yes\">\n"
         "\t\t\t<control type=\"joy\" player=\"1\" buttons=\"2\" ways=\"8\"/>\n"
         "\t\t\t<control type=\"joy\" player=\"2\" buttons=\"2\" ways=\"8\"/>\n\t\t</input>\n";
    for (int d = 0; d < dipSwitches; ++d) {
        // Eight switches share one tag. For d = 9 the tag is DSW1, the mask 3 << 1 = 6, the
        // location number 2 and the values below are 0, 2, 4 and 6.
        w << "\t\t<dipswitch name=\"Setting " << qint64(d) << "\" tag=\"DSW" << qint64(d / 8) << "\" mask=\"" << qint64(3 << (d % 8)) << "\">\n";
        w << "\t\t\t<diplocation name=\"SW1\" number=\"" << qint64(d % 8 + 1) << "\"/>\n";
        for (int v = 0; v < 4; ++v)
            w << "\t\t\t<dipvalue name=\"Value " << qint64(v) << " &amp; more\" value=\"" << qint64(v << (d % 8)) << "\""
              << (v == 0 ? " default=\"yes\"" : "") << "/>\n";
        w << "\t\t</dipswitch>\n";
    }
    w << "\t\t<port tag=\":IN0\">\n\t\t</port>\n\t\t<port tag=\":DSW0\">\n\t\t</port>\n";
    w << "\t\t<driver status=\"good\" emulation=\"good\" cocktail=\"preliminary\" savestate=\"supported\"/>\n";
}

} // namespace

// stats is reset once the file is open, so a failed open leaves the caller's numbers as they were.
// shape.Bios has to be above zero as soon as there are parents, because it is the divisor that
// picks a parent's BIOS.
bool WriteMameList(const QString &path, const TMameListShape &shape, TMameListStats &stats)
{
    std::FILE *f = std::fopen(path.toUtf8().constData(), "wb");
    if (!f)
        return false;
    stats = TMameListStats();
    Lcg rng;
    {
        // The inner block ends the Writer before fclose, since its destructor uses f.
        Writer w(f);
        w << "<?xml version=\"1.0\"?>\n<!DOCTYPE mame [\n<!ELEMENT mame (machine+)>\n"
             "\t<!ATTLIST mame build CDATA #IMPLIED>\n"
             "<!ELEMENT machine (description, year?, manufacturer?, biosset*, rom*, disk*, device_ref*, sample*, chip*, display*, sound?, input?, dipswitch*, configuration*, port*, adjuster*, driver?, feature*, device*, slot*, softwarelist*, ramoption*)>\n"
             "\t<!ATTLIST machine name CDATA #REQUIRED>\n"
             "\t<!ATTLIST machine cloneof CDATA #IMPLIED>\n"
             "\t<!ATTLIST machine romof CDATA #IMPLIED>\n"
             "<!ELEMENT description (#PCDATA)>\n"
             "<!ELEMENT rom EMPTY>\n\t<!ATTLIST rom name CDATA #REQUIRED>\n"
             "]>\n\n<mame build=\"0.261 (mame0261)\" debug=\"no\" mameconfig=\"10\">\n";
        std::vector<std::vector<Rom>> biosRoms;
        for (int b = 0; b < shape.Bios; ++b) {
            const std::string name = "bios" + std::to_string(b);
            w << "\t<machine name=\"" << name << "\" sourcefile=\"bios.cpp\" isbios=\"yes\">\n";
            w << "\t\t<description>BIOS " << qint64(b) << "</description>\n\t\t<year>1990</year>\n\t\t<manufacturer>Maker</manufacturer>\n";
            std::vector<Rom> roms;
            for (int i = 0; i < 4; ++i) {
                roms.push_back(NewRom(rng, name, i));
                RomLine(w, roms.back(), {}, i);
            }
            // Stored in BIOS order, so the parents below can find the ROMs of "bios" + b at index
            // b.
            biosRoms.push_back(roms);
            SkippedElements(w, rng, 2);
            w << "\t</machine>\n";
            stats.Machines++;
            stats.SetsWithFiles++;
            stats.Roms += 4;
        }
        for (int d = 0; d < shape.Devices; ++d) {
            const std::string name = "device" + std::to_string(d);
            w << "\t<machine name=\"" << name << "\" sourcefile=\"devices/dev.cpp\" isdevice=\"yes\" runnable=\"no\">\n";
            w << "\t\t<description>Device " << qint64(d) << "</description>\n";
            // Devices 0, 3, 6 and so on get one ROM; the others count as machines but not as sets
            // with files. The default 9000 devices give 3000 such sets.
            if (d % 3 == 0) {
                RomLine(w, NewRom(rng, name, 0), {}, 0);
                stats.Roms++;
                stats.SetsWithFiles++;
            }
            w << "\t\t<chip type=\"cpu\" tag=\"" << name << "\" name=\"CPU\" clock=\"1000000\"/>\n\t</machine>\n";
            stats.Machines++;
        }
        for (int p = 0; p < shape.Parents; ++p) {
            const std::string parent = "game" + std::to_string(p);
            // Every tenth parent uses a BIOS, in rotation: with 40 of them, p = 0 takes bios0, p =
            // 390 takes bios39 and p = 400 starts over at bios0. -1 means none.
            const int bios = p % 10 == 0 ? p / 10 % shape.Bios : -1;
            std::vector<Rom> parentRoms;
            w << "\t<machine name=\"" << parent << "\" sourcefile=\"drivers/d" << qint64(p % 900) << ".cpp\""
              << (bios >= 0 ? " romof=\"bios" + std::to_string(bios) + "\"" : std::string())
              << (p % 60 == 0 ? " sampleof=\"" + parent + "\"" : std::string()) << ">\n";
            w << "\t\t<description>Game " << qint64(p) << " &amp; Friends (World)</description>\n\t\t<year>1985</year>\n\t\t<manufacturer>Maker " << qint64(p % 50) << "</manufacturer>\n";
            // Serves both as the next offset and as the number added to stats.Roms. For p = 0 it
            // ends at 17: 4 BIOS ROMs, 10 of its own, 1 disk and 2 samples.
            int files = 0;
            if (bios >= 0)
                for (const Rom &r : biosRoms[size_t(bios)]) {
                    RomLine(w, r, r.name, files++);
                }
            for (int i = 0; i < 10; ++i) {
                // Holds the parent's own ROMs without those of its BIOS, so the clones' indexes 0
                // to 6 mean the same for parents with and without one.
                parentRoms.push_back(NewRom(rng, parent, i));
                RomLine(w, parentRoms.back(), {}, files++);
            }
            if (p % 45 == 0) {
                w << "\t\t<disk name=\"" << parent << "\" sha1=\"" << Hex(rng, 40) << "\" region=\"ata:0:hdd:image\" index=\"0\" writable=\"no\"/>\n";
                ++files;
            }
            if (p % 60 == 0) {
                w << "\t\t<sample name=\"shot\"/>\n\t\t<sample name=\"boom\"/>\n";
                files += 2;
            }
            SkippedElements(w, rng, shape.DipSwitchesPerGame);
            w << "\t</machine>\n";
            stats.Machines++;
            stats.SetsWithFiles++;
            stats.Roms += files;
            for (int c = 0; c < shape.ClonesPerParent; ++c) {
                const std::string clone = parent + "c" + std::to_string(c);
                w << "\t<machine name=\"" << clone << "\" sourcefile=\"drivers/d" << qint64(p % 900) << ".cpp\" cloneof=\""
                  << parent << "\" romof=\"" << parent << "\">\n";
                w << "\t\t<description>Game " << qint64(p) << " (set " << qint64(c + 2) << ")</description>\n\t\t<year>1985</year>\n\t\t<manufacturer>Maker</manufacturer>\n";
                int cf = 0;
                // Most ROMs are the parent's, a few are the clone's own.
                for (int i = 0; i < 10; ++i) {
                    // Indexes 0 to 6 repeat the parent's ROM with its hashes, 7 and 8 are new, and
                    // 9 is left out, so each clone lists nine files and lacks the parent's last
                    // three.
                    if (i < 7) {
                        RomLine(w, parentRoms[size_t(i)], parentRoms[size_t(i)].name, cf++);
                    } else if (i < 9) {
                        RomLine(w, NewRom(rng, clone, i), {}, cf++);
                    }
                }
                SkippedElements(w, rng, shape.DipSwitchesPerGame);
                w << "\t</machine>\n";
                stats.Machines++;
                stats.SetsWithFiles++;
                stats.Roms += cf;
            }
        }
        w << "</mame>\n";
        // Needed before bytes is read: the destructor's flush would come after stats.Bytes has
        // been set.
        w.Flush();
        stats.Bytes = w.bytes;
    }
    // Closing writes out what stdio still buffers, so an error at that point turns the result
    // false.
    const bool ok = std::fclose(f) == 0;
    return ok;
}
