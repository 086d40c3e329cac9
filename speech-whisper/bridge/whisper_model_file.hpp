// A look at a whisper model file before whisper.cpp loads it.
#pragma once

namespace whisper_bridge {

// True when the file at `path` holds, in whisper.cpp's model layout, every record it declares: the
// header, the mel filters, each vocabulary entry and at least one tensor, each tensor with all of
// its data. whisper.cpp does not check that its reads succeed: from a cut file it goes on with
// sizes it never read (huge allocations, ggml aborts), or, cut before the first tensor, it makes a
// model without weights that "transcribes" to an empty text.
bool whisper_model_file_is_complete(const char* path);

}  // namespace whisper_bridge
