// A look at a whisper model file before whisper.cpp loads it.
#pragma once

namespace whisper_bridge {

// True when the file at `path` holds, in whisper.cpp's model layout, every record it declares (the
// header, the mel filters, each vocabulary entry, each tensor with all of its data) and when the
// header's values are ones whisper.cpp can work with: the mel filters and every tensor it makes for
// them, once each, with the file's shapes (see whisper_tensor_shapes).
//
// whisper.cpp does not check that its reads succeed: from a cut file it goes on with sizes it never
// read (huge allocations, ggml aborts), or, cut before the first tensor, it makes a model without
// weights that "transcribes" to an empty text. Nor does it check the header: it divides by the head
// counts, asserts in ggml on file types and shapes, computes sizes in 32 bits, and loads an all-f32
// model that ggml then aborts on in the first convolution.
bool whisper_model_file_is_sound(const char* path);

}  // namespace whisper_bridge
