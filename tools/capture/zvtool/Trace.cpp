/*
 * Decodes captured packets into frames, pairs answers with their requests and hands the frames to
 * the sink in file order. Add decodes a packet, appends it to held_ and calls Release, which emits
 * from the front until it meets a request in unresolved_ that may still be answered. Pairing state
 * is kept per port in lines_, under the line_ that Add sets before it decodes. Finish has to
 * follow the last packet: it emits what is still held, and the summary is complete only then.
 */
#include "Trace.h"

#include <algorithm>

#include "ByteOrder.h"
#include "CommandTable.h"
#include "FrameSplitter.h"
#include "TraceText.h"

namespace zvtool {
namespace {

using zvcommon::GetBe16;
using zvcommon::GetBe32;
using zvcommon::GetLe32;

constexpr uint16_t kSectorWrite = 177;
constexpr uint16_t kErase = 183;
constexpr uint16_t kDutyCycle = 256;
constexpr uint16_t kDeviceInfo = 176;
constexpr uint16_t kQueryMode = 187;
constexpr uint16_t kValidate = 181;
// A packet of the library's capture that holds what the library decided, as text.
constexpr uint8_t kNote = 2;
// Frames held behind the oldest open request at most; past it that request is given up
// (only a file of tens of thousands of frames within one time-out gets there).
constexpr size_t kMaxHeld = 1 << 16;

bool IsWordAnswer(uint16_t code) { return code == 257 || code == 258 || code == 261; }
bool IsWordRequest(uint16_t code) { return code == 259 || code == 262; }
bool IsTextAnswer(uint16_t code) { return code == 200 || code == 202; }

// How long after its request an answer may still come.
int64_t HorizonMicros(uint16_t code) {
    // A time-out of 500 ms gives 500000 microseconds plus kAnswerHorizonMicros; an unknown code or
    // a time-out of 0 has no such base and takes the host's horizon.
    const zvcapture::CommandInfo* command = zvcapture::FindCommand(code);
    if (command == nullptr || command->timeoutMs == 0) {
        return static_cast<int64_t>(zvcapture::kHostTimeoutHorizonMicros);
    }
    return int64_t{command->timeoutMs} * 1000 + static_cast<int64_t>(zvcapture::kAnswerHorizonMicros);
}

// Signed, so that a clock set back gives a small negative time, not a huge one: from 5 to 3 is -2.
int64_t Since(uint64_t from, uint64_t to) {
    return static_cast<int64_t>(to) - static_cast<int64_t>(from);
}

// Bytes that formed no frame, named as the dissector names them.
void DecodeInvalid(TraceFrame& frame, const uint8_t* wire, size_t n) {
    // Needs at least one byte; Add sorts out empty packets before.
    if (wire[0] != zvcapture::kFrameStart) {
        frame.kind = "noise";
        frame.problems.push_back("bytes outside any frame");
        return;
    }
    frame.kind = "cut frame";
    if (n >= 3) {
        const uint16_t length = GetBe16(wire + 1);
        frame.length = length;
        if (length == 0 || length > zvcapture::kMaxFrameLength) {
            frame.kind = "bad length";
        }
    }
    frame.problems.push_back(frame.kind);
}

} // namespace

void TraceDecoder::Add(const CapturePacket& packet) {
    TraceFrame frame;
    // Every packet takes a number, notes and empty ones too; Held relies on the numbers in held_
    // having no gaps.
    frame.number = ++summary_.frames;
    frame.microseconds = packet.microseconds;
    if (packet.capturedAboveOriginal) {
        frame.problems.push_back("captured length above the original length");
    }
    // Gives up requests that have expired by this packet's time before its answer is looked at;
    // the call at the end then lets go what this packet settled.
    Release(packet.microseconds);
    line_ = packet.line;
    frame.line = packet.lineName;
    if (packet.bytes.empty()) {
        frame.kind = "empty";
        frame.problems.push_back("empty packet");
    } else if (packet.bytes[0] == kNote) {
        frame.kind = "note";
        frame.note = CaptureText(std::string(packet.bytes.begin() + 1, packet.bytes.end()));
    } else if (packet.bytes[0] > 1) {
        frame.kind = "bad direction";
        frame.problems.push_back("bad direction");
        frame.wireLength = packet.bytes.size() - 1;
    } else {
        frame.request = packet.bytes[0] == 0;
        const uint8_t* wire = packet.bytes.data() + 1;
        const size_t n = packet.bytes.size() - 1;
        frame.wireLength = n;
        const int length = n >= 3 ? GetBe16(wire + 1) : -1;
        if (n == 0) {
            frame.kind = "empty";
            frame.problems.push_back("empty packet");
        } else if (wire[0] == zvcapture::kFrameStart && length >= 1 &&
                   length <= static_cast<int>(zvcapture::kMaxFrameLength) &&
                   n >= static_cast<size_t>(length) + zvcapture::kFrameOverhead) {
            const size_t frameLength = static_cast<size_t>(length) + zvcapture::kFrameOverhead;
            DecodeFrame(frame, wire, frameLength);
            if (n > frameLength) {
                frame.problems.push_back(std::to_string(n - frameLength) +
                                         " bytes after the frame");
            }
        } else {
            DecodeInvalid(frame, wire, n);
        }
    }
    if (keepBytes_ && !packet.bytes.empty()) {
        frame.bytes.assign(packet.bytes.begin() + 1, packet.bytes.end());
    }
    held_.push_back(std::move(frame));
    Release(packet.microseconds);
}

void TraceDecoder::DecodeFrame(TraceFrame& frame, const uint8_t* wire, size_t n) {
    frame.kind = "frame";
    frame.length = GetBe16(wire + 1);
    const uint8_t* payload = wire + zvcapture::kFrameOverhead;
    // The length field counts the payload and the checksum: 6 means 5 payload bytes, in an answer
    // 2 of code, 1 of status and 2 of data. Add lets no 0 through, so this cannot wrap.
    const size_t payloadLength = *frame.length - 1u;
    const bool request = *frame.request;
    if (payloadLength >= 2) {
        frame.code = GetBe16(payload);
    }
    const bool tagGood = wire[zvcapture::kTagOffset] == zvcapture::kFrameTag;
    const bool checksumGood = wire[n - 1] == zvcapture::FrameChecksum(wire, n - 1);
    frame.checksum = checksumGood ? "Good" : "Bad";
    const bool complete = payloadLength >= (request ? 2u : 3u);
    const bool exchanged = tagGood && checksumGood && complete;
    // Runs for damaged frames too, since they can be echoed, and before the checks below, which
    // depend on echoOf.
    Remember(frame, wire, n, exchanged);
    if (!tagGood) {
        frame.problems.push_back("bad tag");
    }
    if (!complete && !frame.echoOf) {
        frame.problems.push_back("short");
    }
    if (!checksumGood) {
        frame.problems.push_back("bad checksum");
    }
    if (request && frame.code) {
        if (const zvcapture::CommandInfo* command = zvcapture::FindCommand(*frame.code);
            command != nullptr && command->timeoutMs != 0) {
            frame.timeoutMs = command->timeoutMs;
        }
    }
    // An echo holds the request's bytes, so it has no status to decode and must not count as an
    // answer.
    if (frame.echoOf) {
        return;
    }
    if (request) {
        frame.dataLength = payloadLength > 2 ? payloadLength - 2 : 0;
        DecodeValues(frame, payload + 2, frame.dataLength);
    } else if (complete) {
        frame.status = payload[2];
        frame.dataLength = payloadLength - 3;
        DecodeValues(frame, payload + 3, frame.dataLength);
    }
    // exchanged guarantees the code and the status that Link reads without checking.
    if (!request && exchanged) {
        Link(frame);
    }
}

void TraceDecoder::DecodeValues(TraceFrame& frame, const uint8_t* data, size_t n) {
    const uint16_t code = frame.code.value_or(0);
    const bool words = *frame.request ? IsWordRequest(code) : IsWordAnswer(code);
    if (words) {
        // 1 to 3 bytes left over are skipped: 10 bytes give two words.
        for (size_t i = 0; i + 4 <= n; i += 4) {
            frame.words.push_back(GetLe32(data + i));
        }
        return;
    }
    if (*frame.request) {
        if (code == kSectorWrite && n >= 4) {
            // Big-endian, unlike the words and the duty cycle.
            frame.address = GetBe32(data);
        } else if (code == kDutyCycle && n == 4) {
            frame.duty = static_cast<int32_t>(GetLe32(data));
        }
        return;
    }
    if (code == kDeviceInfo && n > 0) {
        frame.text = std::string(data, data + n);
    } else if (code == kQueryMode && n >= 1) {
        frame.mode = data[0];
    } else if (code == kValidate && n >= 2) {
        frame.appValid = data[0];
        if (n >= 3) {
            frame.minVersion = GetBe16(data + 1);
        }
    } else if (IsTextAnswer(code) && n >= 2) {
        const uint16_t said = GetBe16(data);
        frame.textLength = said;
        // Cut to what is there: a length of 10 with 8 data bytes gives 6 characters and a problem.
        const size_t length = std::min<size_t>(said, n - 2);
        if (said > length) {
            frame.problems.push_back("text length " + std::to_string(said) + ", " +
                                     std::to_string(length) + " bytes follow");
        }
        if (length > 0) {
            frame.text = std::string(data + 2, data + 2 + length);
        }
    }
}

// Echoes, record numbers and the open requests, in file order.
void TraceDecoder::Remember(TraceFrame& frame, const uint8_t* wire, size_t n, bool exchanged) {
    Line& line = lines_[line_];
    if (*frame.request) {
        line.lastRequest = frame.number;
        line.lastRequestBytes.assign(wire, wire + n);
    } else {
        const std::optional<uint64_t> request = line.lastRequest;
        // Cleared by the first device frame after a request, so only that frame can be its echo; a
        // later identical one is treated as an ordinary answer.
        line.lastRequest.reset();
        if (request && line.lastRequestBytes.size() == n &&
            std::equal(wire, wire + n, line.lastRequestBytes.begin())) {
            frame.echoOf = request;
            ++summary_.echoes;
            return;
        }
    }
    // A request with a bad tag, a bad checksum or no full code is never opened; Emit marks it as
    // dropped.
    if (!*frame.request || !exchanged) {
        return;
    }
    const uint16_t code = *frame.code;
    // Records count from 1 again after an erase. A write needs 4 data bytes for its address;
    // exchanged keeps the subtraction below from wrapping.
    if (code == kErase) {
        line.recordsSent = 0;
    } else if (code == kSectorWrite && n - zvcapture::kFrameOverhead - 1 - 2 >= 4) {
        frame.record = ++line.recordsSent;
    }
    line.open[code].push_back(frame.number);
    unresolved_[frame.number] = line_;
}

TraceFrame* TraceDecoder::Held(uint64_t number) {
    if (held_.empty() || number < held_.front().number) {
        return nullptr;
    }
    // With frame 40 in front, number 43 is at index 3.
    const uint64_t index = number - held_.front().number;
    return index < held_.size() ? &held_[static_cast<size_t>(index)] : nullptr;
}

// Each good answer goes with the latest unanswered request of its code before it, while
// that one may still be answered.
void TraceDecoder::Link(TraceFrame& answer) {
    const uint16_t code = *answer.code;
    std::vector<uint64_t>& waiting = lines_[line_].open[code];
    TraceFrame* request = waiting.empty() ? nullptr : Held(waiting.back());
    // Release stops at the first open request, so expired ones can still wait behind it. Those
    // cleared here stay in unresolved_, and Release later marks them as unanswered.
    if (request != nullptr &&
        Since(request->microseconds, answer.microseconds) > HorizonMicros(code)) {
        waiting.clear();
        request = nullptr;
    }
    if (request == nullptr) {
        answer.problems.push_back("no request");
        return;
    }
    // An older request of the same code stays open: with 5 and 7 waiting, one answer takes 7 and
    // the next takes 5.
    waiting.pop_back();
    int64_t delta = Since(request->microseconds, answer.microseconds);
    if (delta < 0) {
        answer.problems.push_back("answer before its request");
        delta = 0;
    }
    const auto micros = static_cast<uint64_t>(delta);
    answer.requestIn = request->number;
    request->responseIn = answer.number;
    answer.responseMicros = request->responseMicros = micros;
    // Exactly at the time-out is still in time: with 500 ms, 500000 microseconds pass and 500001
    // are late.
    answer.late = request->late = request->timeoutMs && micros > uint64_t{*request->timeoutMs} * 1000;
    // A late answer counts as a time-out whatever its status says.
    if (answer.late) {
        answer.problems.push_back("after the time-out");
        request->problems.push_back("answer after the time-out");
        request->failure = "answer after the time-out";
    } else if (*answer.status != 0) {
        request->failure = "status " + std::to_string(*answer.status);
    }
    ++summary_.exchanges;
    if (!summary_.slowestMicros || micros > *summary_.slowestMicros) {
        summary_.slowestMicros = micros;
        summary_.slowestFrame = answer.number;
        summary_.slowestCode = code;
    }
    // Needs responseIn set above; without it Resolve would record a missing answer.
    Resolve(*request);
}

void TraceDecoder::Resolve(TraceFrame& request) {
    unresolved_.erase(request.number);
    if (!request.responseIn) {
        request.failure = "no answer";
        request.problems.push_back("no answer");
    }
}

// Hands on the held frames up to the oldest request that may still get its answer.
void TraceDecoder::Release(uint64_t now) {
    while (!held_.empty()) {
        TraceFrame& front = held_.front();
        const auto open = unresolved_.find(front.number);
        if (open != unresolved_.end()) {
            // Still open at exactly the horizon, as in Link. A time before the request's gives a
            // negative span, which is within the horizon too.
            if (Since(front.microseconds, now) <= HorizonMicros(*front.code) &&
                held_.size() <= kMaxHeld) {
                return;
            }
            // Taken off the waiting list before the frame leaves held_, so that no later answer
            // picks it. Resolve erases the entry behind open, so open->second has to be read
            // first.
            std::vector<uint64_t>& waiting = lines_[open->second].open[*front.code];
            waiting.erase(std::remove(waiting.begin(), waiting.end(), front.number), waiting.end());
            Resolve(front);
        }
        Emit(front);
        held_.pop_front();
    }
}

void TraceDecoder::Emit(TraceFrame& frame) {
    // Good requests come here answered or already marked by Resolve, so one with neither was never
    // opened by Remember.
    if (frame.request.value_or(false) && frame.kind == "frame" && frame.failure.empty() &&
        !frame.responseIn) {
        frame.failure = "the device drops this frame";
    }
    if (!frame.failure.empty()) {
        ++summary_.failures;
    }
    if (!frame.problems.empty()) {
        ++summary_.withProblems;
    }
    sink_(frame);
}

void TraceDecoder::Finish(bool truncated) {
    summary_.truncated = truncated;
    // No horizon applies at the end: open requests count as unanswered. The frames are removed
    // only after the loop, because erasing would upset the iteration.
    for (TraceFrame& frame : held_) {
        if (unresolved_.count(frame.number) != 0) {
            Resolve(frame);
        }
        Emit(frame);
    }
    held_.clear();
    lines_.clear();
}

} // namespace zvtool
