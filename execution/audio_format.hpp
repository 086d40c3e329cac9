#pragma once

#include <cstdint>
#include <string_view>

namespace execution {

// The container or encoding of an audio input; only wav and pcm16 can be transcribed.
enum class AudioFormat : std::uint8_t { Wav, Pcm16, M4a, Mp3, Flac, OggOpus, WebmOpus, Unknown };

// "wav", "pcm16", "m4a", "mp3", "flac", "ogg_opus", "webm_opus", "unknown".
constexpr std::string_view to_string(AudioFormat format) {
  switch (format) {
    case AudioFormat::Wav: return "wav";
    case AudioFormat::Pcm16: return "pcm16";
    case AudioFormat::M4a: return "m4a";
    case AudioFormat::Mp3: return "mp3";
    case AudioFormat::Flac: return "flac";
    case AudioFormat::OggOpus: return "ogg_opus";
    case AudioFormat::WebmOpus: return "webm_opus";
    case AudioFormat::Unknown: return "unknown";
  }
  return "unknown";
}

}  // namespace execution
