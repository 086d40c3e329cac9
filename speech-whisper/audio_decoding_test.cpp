/*
 * Tests the decoding of WAV files and raw PCM. Small helpers build files byte by byte:
 * little-endian fields, chunks with their pad byte, and plain or extensible format chunks. One
 * table pairs each file with the audio or error it must give. That table drives `parse_wav`, and
 * it also drives a `WavChunkWalk` fed one byte more at a time, whose first refusal must equal the
 * whole file's error. A second table checks that a header or format chunk refuses a file as soon
 * as it has arrived. `decode_pcm16` and `downmix_to_mono` get their own small tables.
 */
#include "speech-whisper/audio_decoding.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace speech {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

// Takes `left` by value and appends to it, so `a + b + c` concatenates pieces without touching any
// named buffer.
Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Low byte first: 0x1234 becomes {0x34, 0x12}; the casts keep the low eight bits of each half.
Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// Low half then high half, so 16000 (0x3E80) becomes 80 3E 00 00.
Bytes u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)) + u16(static_cast<std::uint16_t>(v >> 16)); }

// The cast to unsigned keeps the two's-complement bits, so -2 is stored as 0xFFFE, the bytes FE
// FF.
Bytes samples(std::vector<std::int16_t> values) {
  Bytes out;
  for (std::int16_t v : values) out = out + u16(static_cast<std::uint16_t>(v));
  return out;
}

// A chunk with its true size and, after an odd-sized body, the pad byte.
Bytes chunk(std::string_view id, const Bytes& body) {
  // The size field counts only the body, never the pad: a body "abc" gives size 3 and 4 + 4 + 3 +
  // 1 = 12 bytes.
  Bytes out = text(id) + u32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2 == 1) out.push_back(0);
  return out;
}

// The 16 bytes of a plain format chunk's body.
Bytes fmt_body(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Byte rate and block align always assume two bytes per sample, whatever `bits` says: mono at
  // 8000 Hz gives 16000 and 2, even for the 8-bit cases.
  return u16(format) + u16(channels) + u32(rate) + u32(rate * channels * 2) +
         u16(static_cast<std::uint16_t>(channels * 2)) + u16(bits);
}

Bytes fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  return chunk("fmt ", fmt_body(format, channels, rate, bits));
}

// Subtypes of the extensible header as they are stored: PCM, IEEE float, and PCM's number 1 in
// another family of GUIDs.
const Bytes pcm_subtype = text("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"sv);
const Bytes float_subtype = text("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"sv);
const Bytes foreign_pcm_subtype = text("\x01\x00\x00\x00\x21\x07\xd3\x11\x86\x44\xc8\xc1\xca\x00\x00\x00"sv);

// The extensible header at 16 kHz: the plain fields, then the extension's size, the valid bits, a
// channel mask and the subtype.
Bytes extensible_fmt_chunk(std::uint16_t channels, std::uint16_t bits, std::uint16_t valid_bits,
                           const Bytes& subtype = pcm_subtype, std::uint16_t extension_size = 22) {
  // Block align from the given bits: 1 channel of 32 bits gives 4, 3 channels of 16 give 6. The
  // body is always 16 plain bytes, 2 of extension size, 2 of valid bits, 4 of mask and the 16-byte
  // subtype, 40 in all, even when `extension_size` claims fewer.
  const auto block = static_cast<std::uint16_t>(channels * bits / 8);
  return chunk("fmt ", u16(65534) + u16(channels) + u32(16000) + u32(16000u * block) + u16(block) + u16(bits) +
                           u16(extension_size) + u16(valid_bits) + u32(7) + subtype);
}

// The RIFF size field is deliberately wrong: it must not be read.
Bytes wav(const std::vector<Bytes>& chunks) {
  // Chunks go in exactly as given, with no format or data chunk added, so `wav({})` is the 12-byte
  // header alone.
  Bytes out = text("RIFF") + u32(7) + text("WAVE");
  for (const Bytes& c : chunks) out = out + c;
  return out;
}

// Wraps the message as `InvalidAudio`; cases compare errors by equality, so the text must match
// exactly.
std::unexpected<SpeechError> invalid(std::string message) {
  return std::unexpected<SpeechError>(InvalidAudio{std::move(message)});
}

struct WavCase {
  std::string label;
  Bytes bytes;
  std::expected<WavAudio, SpeechError> expected;
};

std::vector<WavCase> wav_cases() {
  // Mono 16-bit at 8000 Hz; the four samples include both extremes so that sign and byte order are
  // tested.
  const Bytes mono_fmt = fmt_chunk(1, 1, 8000, 16);
  const Bytes data = chunk("data", samples({1, -2, 32767, -32768}));
  const WavAudio decoded{{1, -2, 32767, -32768}, 8000, 1};
  // The extensible format chunks built above always say 16000 Hz, so the same samples decode with
  // that rate.
  const WavAudio decoded_at_16k{decoded.samples, 16000, 1};
  // Worked limits: "PCM of 4097 bytes" is 16 + 4081, one past the 4096 allowed, while 16 + 4080
  // passes; the partial chunk header is 7 of the 8 bytes an id and size need; the trailing "odd "
  // chunk declares 1 byte whose pad lies past the end, which is accepted.
  return {
      {"plain", wav({mono_fmt, data}), decoded},
      {"data before fmt", wav({data, mono_fmt}), decoded},
      {"later data wins", wav({mono_fmt, chunk("data", samples({9})), data}), decoded},
      {"odd chunk is padded", wav({mono_fmt, chunk("LIST", text("abc")), data}), decoded},
      {"fmt extension ignored",
       wav({chunk("fmt ", u16(1) + u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16) + u16(0)), data}), decoded},
      {"short trailing bytes ignored", wav({mono_fmt, data}) + text("junk\x01\x02\x03"), decoded},
      {"stereo kept interleaved", wav({fmt_chunk(1, 2, 44100, 16), chunk("data", samples({1, 2, 3, 4}))}),
       WavAudio{{1, 2, 3, 4}, 44100, 2}},
      {"empty data", wav({mono_fmt, chunk("data", {})}), WavAudio{{}, 8000, 1}},
      {"too short", text("RIFF") + u32(0) + text("WAV"), invalid("expected RIFF/WAVE header")},
      {"not RIFF", text("RIFX") + u32(0) + text("WAVE") + mono_fmt + data, invalid("expected RIFF/WAVE header")},
      {"not WAVE", text("RIFF") + u32(0) + text("AVI ") + mono_fmt + data, invalid("expected RIFF/WAVE header")},
      {"header only", wav({}), invalid("only PCM WAV is supported")},
      {"header and a partial chunk header", wav({}) + text("fmt \x10\x00\x00"sv), invalid("only PCM WAV is supported")},
      {"float", wav({fmt_chunk(3, 1, 8000, 32), data}), invalid("only PCM WAV is supported")},
      {"extensible without its extension", wav({fmt_chunk(65534, 1, 8000, 16), data}),
       invalid("only PCM WAV is supported")},
      {"extensible PCM, three channels", wav({extensible_fmt_chunk(3, 16, 16), chunk("data", samples({1, 2, 3}))}),
       WavAudio{{1, 2, 3}, 16000, 3}},
      {"extensible PCM, valid bits unsaid", wav({extensible_fmt_chunk(1, 16, 0), data}), decoded_at_16k},
      {"extensible PCM, 12 valid bits", wav({extensible_fmt_chunk(1, 16, 12), data}), decoded_at_16k},
      {"extensible float", wav({extensible_fmt_chunk(1, 32, 32, float_subtype), data}),
       invalid("only PCM WAV is supported")},
      {"extensible, PCM's number in another GUID", wav({extensible_fmt_chunk(1, 16, 16, foreign_pcm_subtype), data}),
       invalid("only PCM WAV is supported")},
      {"extensible PCM, extension too short", wav({extensible_fmt_chunk(1, 16, 16, pcm_subtype, 20), data}),
       invalid("only PCM WAV is supported")},
      {"extensible PCM, 24 bits", wav({extensible_fmt_chunk(1, 24, 24), data}),
       invalid("only 16-bit PCM WAV is supported")},
      {"extensible PCM, more valid bits than 16", wav({extensible_fmt_chunk(1, 16, 20), data}),
       invalid("only 16-bit PCM WAV is supported")},
      {"8 bit", wav({fmt_chunk(1, 1, 8000, 8), data}), invalid("only 16-bit PCM WAV is supported")},
      {"no channels, 8 bit", wav({fmt_chunk(1, 0, 8000, 8), data}), invalid("only 16-bit PCM WAV is supported")},
      {"no channels", wav({fmt_chunk(1, 0, 8000, 16), data}), invalid("wav channel count must be greater than zero")},
      {"no channels, no data", wav({fmt_chunk(1, 0, 8000, 16)}), invalid("wav channel count must be greater than zero")},
      {"no data", wav({mono_fmt}), invalid("wav data chunk is missing")},
      {"small fmt", wav({chunk("fmt ", Bytes(14, 0)), data}), invalid("wav fmt chunk is too small")},
      {"chunk past the end", wav({mono_fmt}) + text("data") + u32(100) + samples({1, 2}),
       invalid("wav chunk extends past end of file")},
      {"pad byte past the end is fine", wav({mono_fmt, data}) + text("odd ") + u32(1) + text("x"),
       decoded},
      {"odd data", wav({mono_fmt, chunk("data", text("abc"))}), invalid("pcm16 byte length must be even")},
      {"block align ignored",
       wav({chunk("fmt ", u16(1) + u16(1) + u32(8000) + u32(16000) + u16(7) + u16(16)), data}), decoded},
      {"later fmt wins", wav({fmt_chunk(1, 2, 44100, 16), mono_fmt, data}), decoded},
      // A format chunk's refusal is final, so that a stream can be refused as soon as it arrives.
      {"float, then PCM", wav({fmt_chunk(3, 1, 8000, 32), mono_fmt, data}), invalid("only PCM WAV is supported")},
      {"float, then a chunk past the end", wav({fmt_chunk(3, 1, 8000, 32)}) + text("data") + u32(100),
       invalid("only PCM WAV is supported")},
      {"PCM, then float", wav({mono_fmt, data, fmt_chunk(3, 1, 8000, 32)}), invalid("only PCM WAV is supported")},
      // A format chunk is judged by its first bytes, whatever size it declares.
      {"float declaring more than the file", wav({}) + text("fmt ") + u32(0x7ffffff0) + fmt_body(3, 1, 8000, 32),
       invalid("only PCM WAV is supported")},
      {"PCM declaring more than any real one", wav({}) + text("fmt ") + u32(0x7ffffff0) + fmt_body(1, 1, 8000, 16),
       invalid("wav fmt chunk is too large: 2147483632 bytes, more than 4096")},
      {"PCM of 4097 bytes", wav({chunk("fmt ", fmt_body(1, 1, 8000, 16) + Bytes(4081, 0)), data}),
       invalid("wav fmt chunk is too large: 4097 bytes, more than 4096")},
      {"PCM of 4096 bytes", wav({chunk("fmt ", fmt_body(1, 1, 8000, 16) + Bytes(4080, 0)), data}), decoded},
  };
}

// Every case in one pass; the label names the failing one.
TEST(ParseWav, WalksTheChunksAndChecksTheFormat) {
  for (const WavCase& c : wav_cases()) {
    EXPECT_EQ(parse_wav(c.bytes), c.expected) << c.label;
  }
}

// The walk as a reader drives it: every prefix, one more byte at a time, and the file whole at last.
std::optional<SpeechError> first_refusal_byte_by_byte(std::span<const std::uint8_t> bytes) {
  // One walk is reused over ever longer prefixes, as `advance` requires: each call sees the
  // earlier bytes plus perhaps more. The loop covers the empty prefix and the whole file.
  WavChunkWalk walk;
  for (std::size_t arrived = 0; arrived <= bytes.size(); ++arrived) {
    if (std::expected<void, SpeechError> walked = walk.advance(bytes.first(arrived)); !walked) return walked.error();
  }
  return std::nullopt;
}

// Whatever the file, a refusal of its first bytes is the one the whole file gets.
TEST(WavChunkWalk, RefusesFirstBytesOnlyAsTheWholeFileIsRefused) {
  // Cases the walk never refuses early are not checked here, since a refusal may depend on the
  // file's end.
  for (const WavCase& c : wav_cases()) {
    if (std::optional<SpeechError> early = first_refusal_byte_by_byte(c.bytes)) {
      EXPECT_EQ(std::unexpected(*early), c.expected) << c.label;
    }
  }
}

// A recording whose header or format chunk refuses it is refused once those have arrived, in one
// piece or byte by byte, however large the data announced after them; one that only its end can
// judge is not.
TEST(WavChunkWalk, RefusesByTheFormatChunkAsSoonAsItHasArrived) {
  // Data that is announced but never sent: a refusal here must come from the format chunk alone,
  // not from bytes still to come.
  const Bytes huge_data_header = text("data") + u32(0xfffffff0);
  // A format chunk size in the 2 GiB range, far past the 4096-byte limit, followed by only a few
  // bytes.
  const Bytes huge_fmt_header = text("fmt ") + u32(0x7ffffff0);
  const Bytes extensible_float = extensible_fmt_chunk(1, 32, 32, float_subtype);
  // Skips the 8 bytes of id and size, leaving the 40-byte body to follow `huge_fmt_header`.
  const Bytes huge_extensible_float(extensible_float.begin() + 8, extensible_float.end());  // its body
  const Bytes mono_fmt = fmt_chunk(1, 1, 8000, 16);
  struct Case {
    std::string label;
    Bytes first_bytes;
    std::optional<SpeechError> expected;
  };
  // The cases expecting no error stop one step short of a verdict: the float chunk has sent only
  // its format tag and channels, the extensible body's 39 bytes lack the subtype's last byte (24 +
  // 15), and 4096 bytes is still within the limit.
  const std::vector<Case> cases = {
      {"not RIFF", text("RIFX") + u32(0) + text("WAVE"), InvalidAudio{"expected RIFF/WAVE header"}},
      {"float", wav({fmt_chunk(3, 1, 8000, 32)}) + huge_data_header, InvalidAudio{"only PCM WAV is supported"}},
      {"extensible float", wav({extensible_fmt_chunk(1, 32, 32, float_subtype)}),
       InvalidAudio{"only PCM WAV is supported"}},
      {"8 bit", wav({fmt_chunk(1, 1, 8000, 8)}) + huge_data_header, InvalidAudio{"only 16-bit PCM WAV is supported"}},
      {"no channels", wav({fmt_chunk(1, 0, 8000, 16)}), InvalidAudio{"wav channel count must be greater than zero"}},
      {"small fmt", wav({chunk("fmt ", Bytes(14, 0))}), InvalidAudio{"wav fmt chunk is too small"}},
      {"LIST of odd size before float", wav({chunk("LIST", text("INFOabc")), fmt_chunk(3, 2, 44100, 32)}),
       InvalidAudio{"only PCM WAV is supported"}},
      {"data before float", wav({chunk("data", samples({1, 2})), fmt_chunk(3, 1, 8000, 32)}),
       InvalidAudio{"only PCM WAV is supported"}},
      {"a header shorter than 12 bytes", text("RIFF") + u32(0) + text("WA"), std::nullopt},
      {"float, its chunk not yet whole", wav({}) + text("fmt ") + u32(16) + u16(3) + u16(1), std::nullopt},
      {"PCM, the data still to come", wav({mono_fmt}) + huge_data_header + samples({1, 2}), std::nullopt},
      {"block align ignored",
       wav({chunk("fmt ", u16(1) + u16(1) + u32(8000) + u32(16000) + u16(7) + u16(16))}) + huge_data_header,
       std::nullopt},
      {"data before any fmt", wav({}) + huge_data_header + samples({1, 2}), std::nullopt},
      // Of a format chunk that declares far more than it sends, only the bytes that decide it.
      {"float declaring 2 GiB", wav({}) + huge_fmt_header + fmt_body(3, 1, 8000, 32),
       InvalidAudio{"only PCM WAV is supported"}},
      {"8 bit declaring 2 GiB", wav({}) + huge_fmt_header + fmt_body(1, 1, 8000, 8),
       InvalidAudio{"only 16-bit PCM WAV is supported"}},
      {"PCM declaring 2 GiB", wav({}) + huge_fmt_header + fmt_body(1, 1, 8000, 16),
       InvalidAudio{"wav fmt chunk is too large: 2147483632 bytes, more than 4096"}},
      {"extensible float declaring 2 GiB", wav({}) + huge_fmt_header + huge_extensible_float,
       InvalidAudio{"only PCM WAV is supported"}},
      {"extensible declaring 2 GiB, its subtype still to come", wav({}) + huge_fmt_header +
       Bytes(huge_extensible_float.begin(), huge_extensible_float.begin() + 39), std::nullopt},
      {"PCM of 4096 bytes, the rest still to come", wav({}) + text("fmt ") + u32(4096) + fmt_body(1, 1, 8000, 16),
       std::nullopt},
  };
  // Each case is tested twice, with all bytes in one call and byte by byte, and both must agree
  // with the expected refusal or its absence.
  for (const Case& c : cases) {
    WavChunkWalk in_one_piece;
    const std::expected<void, SpeechError> walked = in_one_piece.advance(c.first_bytes);
    // Turns `expected<void>` into an optional error so that it compares against `c.expected`.
    EXPECT_EQ(walked ? std::nullopt : std::optional(walked.error()), c.expected) << c.label;
    EXPECT_EQ(first_refusal_byte_by_byte(c.first_bytes), c.expected) << c.label;
  }
}

TEST(DecodePcm16, ReadsSignedLittleEndianPairs) {
  // Zero bytes is an even count: an empty result, not an error.
  EXPECT_EQ(decode_pcm16(Bytes{}), std::vector<std::int16_t>{});
  // FF FF is -1, 00 80 is -32768 and FF 7F is 32767, so the high byte carries the sign.
  EXPECT_EQ(decode_pcm16(Bytes{0x01, 0x00, 0xff, 0xff, 0x00, 0x80, 0xff, 0x7f}),
            (std::vector<std::int16_t>{1, -1, -32768, 32767}));
  // Three bytes are refused whole; no partial sample is returned.
  EXPECT_EQ(decode_pcm16(Bytes{0x01, 0x00, 0xff}), invalid("pcm16 byte length must be even"));
}

TEST(DownmixToMono, AveragesEachFrameTowardZero) {
  struct Case {
    std::vector<std::int16_t> samples;
    std::uint16_t channels;
    std::expected<std::vector<std::int16_t>, SpeechError> expected;
  };
  // Worked means: (1 + 2) / 2 = 1, (-1 + -2) / 2 = -1 rather than -2, and (3 + -4) / 2 = 0. Three
  // channels of 32767 must stay 32767, with no wrap in the sum. Three samples over two channels
  // leave a partial frame.
  const std::vector<Case> cases = {
      {{5, -7, 9}, 1, std::vector<std::int16_t>{5, -7, 9}},
      {{1, 2, -1, -2, 3, -4}, 2, std::vector<std::int16_t>{1, -1, 0}},
      {{32767, 32767, 32767, -32768, -32768, -32768}, 3, std::vector<std::int16_t>{32767, -32768}},
      {{}, 2, std::vector<std::int16_t>{}},
      {{1, 2, 3}, 2, invalid("interleaved wav sample count is not divisible by channel count")},
  };
  for (const Case& c : cases) {
    // The rate plays no part in mixing; only the samples and the channel count do.
    EXPECT_EQ(downmix_to_mono(WavAudio{c.samples, 16000, c.channels}), c.expected)
        << ::testing::PrintToString(c.samples);
  }
}

}  // namespace
}  // namespace speech
