/*
 * Reads a capture one packet at a time from a byte source that only moves forward. The constructor
 * takes the file header and settles the format, the byte order and the time unit; Next then calls
 * the reader for that format. A header that does not fit throws, while a cut record or an
 * impossible length ends the reading with false and sets truncated_. In pcapng, interface blocks
 * fill interfaces_ and packet blocks index it, so blocks have to be handled in file order.
 */
#include "Trace.h"

#include <stdexcept>

#include "ByteOrder.h"
#include "CaptureFile.h"

namespace zvtool {
namespace {

using zvcommon::GetBe16;
using zvcommon::GetBe32;
using zvcommon::GetLe16;
using zvcommon::GetLe32;

// The classic pcap file header; also the fixed part of a pcapng section header (4 + 4 + 4 + 4 +
// 8), so one read serves both before the format is known.
constexpr size_t kFileHeader = 24;
constexpr size_t kPacketHeader = 16;
// Wireshark's own limit for a record; a larger captured length is a broken file.
constexpr uint32_t kMaxRecord = 262144;

} // namespace

// Classic pcap in either byte order, with micro- or nanosecond timestamps; or pcapng.
CaptureReader::CaptureReader(std::FILE* file)
    : CaptureReader([file](uint8_t* into, size_t count) {
          return std::fread(into, 1, count, file);
      }) {}

CaptureReader::CaptureReader(Source source) : read_(std::move(source)) {
    uint8_t header[kFileHeader];
    if (read_(header, sizeof header) != sizeof header) {
        throw std::runtime_error("too short for a capture file");
    }
    // Read as little-endian whatever the file's order is, so a big-endian pcap shows its magic
    // reversed. The pcapng type reads the same both ways.
    const uint32_t magic = GetLe32(header);
    if (magic == 0x0A0D0D0A) {
        // Section header: type, length, byte-order magic, version, section length.
        pcapng_ = true;
        // big_ has to be settled before the first Get32, which picks the byte order by it.
        big_ = GetLe32(header + 8) != 0x1A2B3C4D;
        if (big_ && GetBe32(header + 8) != 0x1A2B3C4D) {
            throw std::runtime_error("not a pcapng section header");
        }
        // Read past rather than seeked over: a FIFO cannot seek.
        const uint32_t length = Get32(header + 4);
        // The length counts the 24 bytes already read and the 4-byte trailing length: 28 is the
        // least accepted and leaves 4 bytes to read. A refused length gives an empty vector, which
        // the next check turns into the error.
        std::vector<uint8_t> rest(length >= kFileHeader + 4 && length % 4 == 0 && length <= kMaxRecord
                                      ? length - kFileHeader
                                      : 0);
        if (rest.empty() || read_(rest.data(), rest.size()) != rest.size()) {
            throw std::runtime_error("a broken pcapng section header");
        }
        return;
    }
    if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) {
        nanoseconds_ = magic == 0xA1B23C4D;
    } else if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) {
        big_ = true;
        nanoseconds_ = magic == 0x4D3CB2A1;
    } else {
        throw std::runtime_error("not a pcap or pcapng capture");
    }
    const uint32_t linkType = Get32(header + 20) & 0x0FFFFFFF;
    if (linkType != zvcapture::kLinkTypeUser0) {
        throw std::runtime_error("link type " + std::to_string(linkType) +
                                 ", not 147 (a zavurudiv capture)");
    }
}

uint32_t CaptureReader::Get32(const uint8_t* p) const { return big_ ? GetBe32(p) : GetLe32(p); }

uint16_t CaptureReader::Get16(const uint8_t* p) const {
    return big_ ? GetBe16(p) : GetLe16(p);
}

bool CaptureReader::Next(CapturePacket& packet) {
    return pcapng_ ? NextPcapng(packet) : NextPcap(packet);
}

bool CaptureReader::NextPcap(CapturePacket& packet) {
    uint8_t header[kPacketHeader];
    const size_t got = read_(header, sizeof header);
    if (got != sizeof header) {
        // No bytes at all is the regular end; 1 to 15 bytes mean the file stops inside a record
        // header.
        truncated_ = got != 0;
        return false;
    }
    const uint32_t captured = Get32(header + 8);
    // Checked before the resize, so a corrupt length cannot ask for gigabytes.
    if (captured > kMaxRecord) {
        truncated_ = true;
        return false;
    }
    packet.bytes.resize(captured);
    if (read_(packet.bytes.data(), captured) != captured) {
        truncated_ = true;
        return false;
    }
    const uint64_t fraction = Get32(header + 4);
    // Widened to 64 bits before multiplying; 10 s and 500000000 ns give 10500000.
    packet.microseconds = uint64_t{Get32(header)} * 1000000 + (nanoseconds_ ? fraction / 1000 : fraction);
    packet.capturedAboveOriginal = captured > Get32(header + 12);
    return true;
}

// Link type, reserved, snapshot length, then options: if_name (2), if_tsresol (9).
void CaptureReader::ReadInterface(const std::vector<uint8_t>& body) {
    // Goes into the list even when it is short or of another link type, because packets name their
    // interface by its position.
    Interface found;
    if (body.size() >= 8) {
        found.ours = Get16(body.data()) == zvcapture::kLinkTypeUser0;
        for (size_t at = 8; at + 4 <= body.size();) {
            const uint16_t code = Get16(&body[at]);
            const uint16_t length = Get16(&body[at + 2]);
            at += 4;
            if (code == 0 || at + length > body.size()) {
                break;
            }
            if (code == 2) {
                found.name.assign(body.begin() + static_cast<long>(at),
                                  body.begin() + static_cast<long>(at + length));
            } else if (code == 9 && length >= 1) {
                // The top bit selects powers of 2 instead of 10, the rest is the exponent: 9 gives
                // 1000000000 units per second, 0x8A gives 2^10 = 1024. The 2^40 bound stops the
                // product long before 64 bits overflow.
                const uint8_t resolution = body[at];
                const uint8_t exponent = resolution & 0x7F;
                found.unitsPerSecond = 1;
                for (uint8_t i = 0; i < exponent && found.unitsPerSecond < (uint64_t{1} << 40); ++i) {
                    found.unitsPerSecond *= (resolution & 0x80) != 0 ? 2 : 10;
                }
            }
            // Values are padded to 4 bytes: a length of 5 moves on by 8.
            at += (length + 3u) & ~3u;
        }
    }
    interfaces_.push_back(found);
}

// Blocks other than interfaces and enhanced packets (statistics, name resolution, a new
// section) are passed over; so are the packets of interfaces of another link type.
bool CaptureReader::NextPcapng(CapturePacket& packet) {
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t head[8];
        const size_t got = read_(head, sizeof head);
        if (got != sizeof head) {
            truncated_ = got != 0;
            return false;
        }
        const uint32_t type = Get32(head);
        const uint32_t length = Get32(head + 4);
        if (length < 12 || length % 4 != 0 || length > kMaxRecord + 64) {
            truncated_ = true;
            return false;
        }
        body.resize(length - 8);
        if (read_(body.data(), body.size()) != body.size()) {
            truncated_ = true;
            return false;
        }
        body.resize(body.size() - 4); // the trailing length
        if (type == 0x0A0D0D0A) {
            interfaces_.clear(); // a new section numbers its interfaces afresh
        } else if (type == 1) {
            ReadInterface(body);
        } else if (type == 6 && body.size() >= 20) {
            // Fixed part of 20 bytes: interface, upper and lower half of the time, captured
            // length, original length; the data follows.
            const uint32_t id = Get32(body.data());
            const uint32_t captured = Get32(&body[12]);
            if (id >= interfaces_.size() || body.size() < 20 + size_t{captured}) {
                truncated_ = true;
                return false;
            }
            const Interface& line = interfaces_[id];
            if (!line.ours) {
                continue;
            }
            const uint64_t units = uint64_t{Get32(&body[4])} << 32 | Get32(&body[8]);
            // Microseconds pass unchanged; other units go through double, since units * 1000000
            // could overflow 64 bits. 1500000000 units at 1000000000 per second give 1500000.
            packet.microseconds = line.unitsPerSecond == 1000000
                                      ? units
                                      : static_cast<uint64_t>(static_cast<double>(units) * 1e6 /
                                                              static_cast<double>(line.unitsPerSecond));
            packet.line = id;
            packet.lineName = line.name;
            // Stops at the captured length, which leaves out the padding and options behind the
            // data.
            packet.bytes.assign(body.begin() + 20, body.begin() + 20 + captured);
            packet.capturedAboveOriginal = captured > Get32(&body[16]);
            return true;
        }
    }
}

} // namespace zvtool
