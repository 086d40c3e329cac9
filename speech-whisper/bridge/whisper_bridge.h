/* The transcription bridge: one C entry point over whisper.cpp. It keeps a pool of whisper
 * contexts per model file for the life of the process and limits how many transcriptions run on
 * one model file at once. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The status of `speech_whisper_transcribe`; every failure also leaves its text in `err`. */
enum WhisperBridgeStatus {
  WHISPER_BRIDGE_OK = 0,
  WHISPER_BRIDGE_INVALID_ARGUMENT = 1,     /* empty model path, sample buffer or output buffer */
  WHISPER_BRIDGE_CONTEXT_FAILED = 2,       /* whisper.cpp could not create a context from the file */
  WHISPER_BRIDGE_TRANSCRIPTION_FAILED = 3, /* whisper_full returned non-zero */
  WHISPER_BRIDGE_OUTPUT_TOO_SMALL = 4,     /* the transcript and its NUL do not fit into `out` */
  WHISPER_BRIDGE_NO_CONCURRENCY = 5,       /* max_concurrent_requests is 0 */
  WHISPER_BRIDGE_BUSY = 6                  /* no free slot and no free waiting place */
};

/* Transcribes `sample_count` mono samples at 16 kHz (full scale 1.0) with the model at
 * `model_path`. `language` is a whisper language code or "auto" (null or empty mean "auto");
 * `threads` below 1 mean 1. At most `max_concurrent_requests` transcriptions run on one model
 * file at once and at most `max_waiting_requests` callers wait for a free slot; the others are
 * refused at once. On success the transcript, the segment texts joined as whisper.cpp gives
 * them, is written to `out` with a NUL. On failure `out` is untouched and the error text is
 * copied into `err` (when not null and `err_len` > 0), truncated and NUL-terminated. Blocking;
 * may be called from several threads at once. */
int32_t speech_whisper_transcribe(const char* model_path, const float* samples, int32_t sample_count,
                                  const char* language, int32_t threads, uint32_t max_concurrent_requests,
                                  uint32_t max_waiting_requests, char* out, size_t out_len, char* err,
                                  size_t err_len);

#ifdef __cplusplus
}
#endif
