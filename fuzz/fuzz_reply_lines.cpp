// Reply line assembly under arbitrary arrival chunking.
//
// Input: byte 0 gives k = byte & 7; the next k bytes are chunk sizes, used in turn (a size of 0 is
// an arrival event that passes no byte on); k = 0 means one byte per arrival. The rest is the
// received byte stream.
//
// Properties: the held count stays within 0..256 after every byte; LF changes nothing; every CR
// hands on exactly one piece and leaves the buffer empty; any other byte hands on a piece only when
// 256 bytes are held, and that piece is exactly those 256 bytes; while a piece is handed on the
// buffer still holds it; no piece is longer than 256 bytes or holds CR or LF; the first piece of a
// line is its reply line and every later piece of the same line is overflow, so each line gives
// exactly one reply line; the pieces handed on plus the bytes still held are the input without CR
// and LF; the result equals that of a plain model of the rules and of one pass over the whole
// stream, whatever the chunking.

#include "FuzzCheck.h"
#include "link/ReplyLineBuffer.h"

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kCap = 256;

struct Result {
    std::vector<std::string> lines; // every piece handed on
    std::vector<LinePart> parts;    // the kind of each piece
    std::string held;
};

std::string ToStd(const QByteArray& bytes) {
    return std::string(bytes.constData(), bytes.size());
}

// The rules written out plainly, independent of the buffer class.
Result Model(const uint8_t* data, size_t size) {
    Result r;
    bool firstPieceGone = false; // of the line being received
    const auto handOn = [&] {
        r.lines.push_back(r.held);
        r.parts.push_back(firstPieceGone ? LinePart::Overflow : LinePart::Reply);
        r.held.clear();
    };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b == 0x0A) continue;
        if (b == 0x0D) {
            handOn();
            firstPieceGone = false;
            continue;
        }
        if (r.held.size() == kCap) {
            handOn();
            firstPieceGone = true;
        }
        r.held.push_back(static_cast<char>(b));
    }
    return r;
}

// Feeds one byte and checks everything that this byte may and may not do to the buffer.
void AddChecked(ReplyLineBuffer& buf, uint8_t byte, Result& got) {
    std::vector<std::string>& lines = got.lines;
    const int before = buf.Len;
    const bool overflowingBefore = buf.Overflowing;
    FUZZ_CHECK(before >= 0 && before <= ReplyLineBuffer::kCapacity);
    int handedOn = 0;
    buf.Add(byte, [&](const QByteArray& line, LinePart part) {
        ++handedOn;
        // Only the first piece of a line is its reply line.
        FUZZ_CHECK(part == (overflowingBefore ? LinePart::Overflow : LinePart::Reply));
        got.parts.push_back(part);
        FUZZ_CHECK(line.size() <= kCap);
        FUZZ_CHECK(!line.contains('\r'));
        FUZZ_CHECK(!line.contains('\n'));
        // The buffer is emptied only after the line has been handed on.
        FUZZ_CHECK(buf.Len == line.size());
        FUZZ_CHECK(buf.Line() == line);
        lines.push_back(ToStd(line));
    });
    const int after = buf.Len;
    FUZZ_CHECK(after >= 0 && after <= ReplyLineBuffer::kCapacity);
    if (byte == 0x0A) {
        FUZZ_CHECK(handedOn == 0);
        FUZZ_CHECK(after == before);
    } else if (byte == 0x0D) {
        FUZZ_CHECK(handedOn == 1);
        FUZZ_CHECK(lines.back().size() == static_cast<size_t>(before));
        FUZZ_CHECK(after == 0);
        FUZZ_CHECK(!buf.Overflowing);
    } else if (before == kCap) {
        FUZZ_CHECK(handedOn == 1);
        FUZZ_CHECK(lines.back().size() == static_cast<size_t>(kCap));
        FUZZ_CHECK(after == 1);
        FUZZ_CHECK(buf.Buf[0] == byte);
        FUZZ_CHECK(buf.Overflowing);
    } else {
        FUZZ_CHECK(handedOn == 0);
        FUZZ_CHECK(after == before + 1);
        FUZZ_CHECK(buf.Buf[static_cast<size_t>(before)] == byte);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t k = data[0] & 7;
    if (k > size - 1) k = size - 1;
    std::vector<size_t> chunkSizes(data + 1, data + 1 + k);
    if (chunkSizes.empty()) chunkSizes.push_back(1);
    bool anyProgress = false;
    for (size_t s : chunkSizes)
        anyProgress = anyProgress || s > 0;
    if (!anyProgress) chunkSizes.push_back(1);
    const uint8_t* stream = data + 1 + k;
    const size_t streamSize = size - 1 - k;

    // Chunked feeding, checking the held bytes between arrivals.
    ReplyLineBuffer chunked;
    Result got;
    size_t pos = 0;
    for (size_t c = 0; pos < streamSize; ++c) {
        const size_t n = std::min(chunkSizes[c % chunkSizes.size()], streamSize - pos);
        for (size_t i = 0; i < n; ++i)
            AddChecked(chunked, stream[pos + i], got);
        pos += n;
        FUZZ_CHECK(chunked.Len >= 0 && chunked.Len <= ReplyLineBuffer::kCapacity);
        FUZZ_CHECK(chunked.Line().size() == chunked.Len);
    }
    got.held = ToStd(chunked.Line());

    // Nothing is lost and nothing is added: lines plus held bytes are the stream without CR and LF.
    std::string payload;
    size_t crCount = 0;
    for (size_t i = 0; i < streamSize; ++i) {
        if (stream[i] == 0x0D) ++crCount;
        if (stream[i] != 0x0D && stream[i] != 0x0A) payload.push_back(static_cast<char>(stream[i]));
    }
    std::string joined;
    for (const std::string& line : got.lines)
        joined += line;
    joined += got.held;
    FUZZ_CHECK(joined == payload);
    FUZZ_CHECK(got.lines.size() >= crCount);
    // One reply line per line ended by a CR, and one more when an unfinished line outgrew the buffer.
    const size_t replies =
        static_cast<size_t>(std::count(got.parts.begin(), got.parts.end(), LinePart::Reply));
    FUZZ_CHECK(replies == crCount + (chunked.Overflowing ? 1 : 0));

    // The same as the plain model.
    const Result expected = Model(stream, streamSize);
    FUZZ_CHECK(got.lines == expected.lines);
    FUZZ_CHECK(got.parts == expected.parts);
    FUZZ_CHECK(got.held == expected.held);

    // The same as one pass over the whole stream with a fresh buffer.
    ReplyLineBuffer oneShot;
    std::vector<std::string> oneShotLines;
    std::vector<LinePart> oneShotParts;
    for (size_t i = 0; i < streamSize; ++i)
        oneShot.Add(stream[i], [&](const QByteArray& line, LinePart part) {
            oneShotLines.push_back(ToStd(line));
            oneShotParts.push_back(part);
        });
    FUZZ_CHECK(oneShotLines == got.lines);
    FUZZ_CHECK(oneShotParts == got.parts);
    FUZZ_CHECK(ToStd(oneShot.Line()) == got.held);

    // Clear empties the buffer.
    chunked.Clear();
    FUZZ_CHECK(chunked.Len == 0);
    FUZZ_CHECK(!chunked.Overflowing);
    FUZZ_CHECK(chunked.Line().isEmpty());
    return 0;
}
